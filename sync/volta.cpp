/*
 * Runs the sync rounds, one at a time. The background loop waits for a wake or the interval, then
 * scLacoVolta calls scVolta and stores the outcome in scEstado. A round joins if asked to, scans
 * the synced folders when due, sends, pulls, downloads files and may take a snapshot, stopping at
 * the first error except in the snapshot. scSegurar keeps rounds out while its caller works,
 * through the same flag and condition variable that mark a round's end.
 */
#include "sync/volta.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/tarefas.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "data/ganchos_dados.hpp"
#include "plataforma/recuperar.hpp"
#include "sync/arquivos.hpp"
#include "sync/enviar.hpp"
#include "sync/entrar.hpp"
#include "sync/foto.hpp"
#include "sync/puxar.hpp"
#include "sync/segredos.hpp"
#include "sync/sinc_estado.hpp"

using namespace std::chrono_literals;

namespace {
std::atomic<int> rodando{0};  // 1 while a round runs
// the end of a round, for a hold that waits on it: a condition variable, since libstdc++'s atomic
// wait can miss its wake where the system has no futex (Windows)
std::mutex fimTrava;
std::condition_variable fimDaVolta;
std::atomic<int> seguras{0};  // holds taken by scSegurar
std::optional<relogio::Instante> ultimaVarredura, ultimaFoto;

constexpr auto intervalo = 8s;
constexpr auto depoisDeAcordar = 700ms;
constexpr auto pausaDepoisDeErro = 20s;
constexpr auto cadaVarredura = 120s;
constexpr auto tempoArquivos = 45s;
constexpr long long fotoCada = 500;
constexpr auto fotoIdade = 24h;
constexpr auto entreFotos = 600s;

// Failures are recognised by how the text in erro begins, so these two sentences must stay equal
// to the opening of the messages stored there.
const std::string falhaFila = "Não consegui gravar a fila da sincronização neste computador";
const std::string falhaLista = "Não consegui gravar a lista de arquivos da sincronização neste computador";

// An empty time counts as long past, so the first round after start or scVoltaZerar finds the scan
// due.
bool passou(const std::optional<relogio::Instante>& t, std::chrono::seconds d) {
  return !t || relogio::agoraSistema() - *t > d;
}

// Clears the round flag last, after every other clean-up of the round.
struct Vez {
  ~Vez() {
    {
      // Clearing the flag under the mutex keeps a waiter from testing it, missing the notify and
      // then sleeping on.
      std::lock_guard g(fimTrava);
      rodando.store(0);
    }
    fimDaVolta.notify_all();
  }
};

// Clears the pass record under sincTrava, then cancels the round's context.
struct Passada {
  std::stop_source fonte;
  bool gravada = false;
  ~Passada() {
    // Only a round that filled scPassada clears it; one that returned earlier leaves it alone.
    if (gravada) {
      std::lock_guard g(sincTrava);
      scPassada = {};
    }
    fonte.request_stop();
  }
};

bool salvarFalhou(const std::string& erro) { return erro.starts_with(falhaFila) || erro.starts_with(falhaLista); }
}  // namespace

Erro errScEmAndamento() { return Erro("a sincronização já está em andamento"); }
bool ehScEmAndamento(const Erro& e) { return e.msg == errScEmAndamento().msg; }

bool scVoltaEmAndamento() { return rodando.load() != 0; }

bool fotoVelha(const std::string& em) {
  auto t = lerRFC3339(em);
  return !t || relogio::agoraSistema() - *t > fotoIdade;
}

// With fotoSeq 700, seq 1200 is due at once (500 changes), while seq 701 waits until the snapshot
// is over 24 hours old or its time cannot be read. With seq equal to fotoSeq none is due.
bool scFotoDevida(long long seq, long long fotoSeq, const std::string& fotoEm) {
  return seq - fotoSeq >= fotoCada || (fotoSeq < seq && fotoVelha(fotoEm));
}

void scVoltaZerar() {
  ultimaVarredura.reset();
  ultimaFoto.reset();
}

ScFeito scVolta(bool forcado) {
  int livre = 0;
  if (!rodando.compare_exchange_strong(livre, 1)) return {0, errScEmAndamento()};
  // Declared before passada so that it is destroyed after it: the next round can start only once
  // scPassada is cleared and the stop requested.
  Vez vez;
  // a restore is placing files: as busy as a running round, so nothing is recorded as checked
  if (seguras.load() > 0) return {0, errScEmAndamento()};
  if (!scLigada()) return {};
  auto seg = scSegredos();
  if (!seg) return {0, seg.error()};
  Passada passada;
  std::string pasta;
  bool entrar;
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    if (!scEstado.ligada) return {};
    pasta = scPastaCarregada().value_or("");
    // The copied stop source shares its state with passada.fonte, so a stop requested through
    // scPassada.cancelar reaches this round's token.
    scPassada = {.pasta = pasta, .geracao = scGeracao, .parar = passada.fonte.get_token(), .cancelar = passada.fonte};
    passada.gravada = true;
    entrar = scEstado.entrar;
  }
  if (entrar)
    if (auto r = scEntrar(*seg); !r) return {0, r.error()};
  // Read before the condition, so the request is consumed even when forcado alone would cause the
  // scan.
  const bool marcada = scVarrerJa.exchange(0) != 0;
  if (marcada || forcado || passou(ultimaVarredura, cadaVarredura)) {
    auto r = scVarrer(*seg, relogio::agoraSistema() + tempoArquivos);
    if (!r) return {0, r.error()};
    // A scan that returns false leaves the time as it was, so the next round scans again without
    // waiting out the 120 seconds.
    if (*r) ultimaVarredura = relogio::agoraSistema();
  }
  if (auto r = scEnviar(*seg); r.erro) return {0, r.erro};
  ScFeito puxado = scPuxar(*seg);
  if (puxado.erro) return puxado;
  if (auto r = scBaixar(*seg, relogio::agoraSistema() + tempoArquivos); !r) return {puxado.n, r.error()};
  bool devida;
  {
    std::lock_guard g(sincTrava);
    // Another folder's counters say nothing about this round's snapshot, so it ends here without
    // error, keeping the count pulled.
    if (scPastaCarregada() != pasta) return {puxado.n, std::nullopt};
    devida = scFotoDevida(scEstado.seq, scEstado.fotoSeq, scEstado.fotoEm);
  }
  if (devida && passou(ultimaFoto, entreFotos)) {
    // Set before the attempt, so a failing snapshot is also retried no sooner than 600 seconds
    // later. Its failure is only logged and the round still counts as good.
    ultimaFoto = relogio::agoraSistema();
    if (auto r = scFazerFoto(*seg); !r) logar("sincronização: foto: {}", r.error().msg);
  }
  return {puxado.n, std::nullopt};
}

bool scLacoVolta() {
  bool falhou = false;
  recuperarTarefa("sincronização", [&] {
    if (!scLigada()) return;
    if (gancho::redePapelLocal && gancho::redePapelLocal() == "recepcao") return;
    std::optional<std::string> pasta;
    {
      std::lock_guard g(sincTrava);
      pasta = scPastaCarregada();
    }
    ScFeito r = scVolta(false);
    // Busy is not a failure: nothing is stored and the loop skips the long pause.
    if (r.erro && ehScEmAndamento(*r.erro)) return;
    bool boa = false;
    {
      std::lock_guard g(sincTrava);
      // The outcome belongs to the folder seen before the round; if another is loaded now, its
      // state must not receive it.
      if (!scPastaCarregada() || scPastaCarregada() != pasta) return;
      if (r.erro && r.erro->msg == errScPastaMudou().msg) return;
      if (r.erro) {
        scEstado.erro = cnTextoErro(*r.erro);
        falhou = true;
      } else {
        scEstado.conferida = textoRFC3339(relogio::agoraSistema(), false);
        // A good round does not by itself clear a save failure: everything is saved again, and the
        // message stays while erro still begins with one of those sentences.
        if (salvarFalhou(scEstado.erro)) (void)scGravarTudo();
        if (!salvarFalhou(scEstado.erro)) scEstado.erro.clear();
        int zero = 0;
        if (scPrimeiraFeita.compare_exchange_strong(zero, 1) && gancho::gaAcordar) gancho::gaAcordar();
        boa = true;
      }
      (void)scGravarEstado();
    }
    // the calendar takes its own lock and wakes its push when it waited for this folder
    if (boa && gancho::gaSincBoa && pasta) gancho::gaSincBoa(*pasta);
  });
  return falhou;
}

// A wake is followed by 700 ms of waiting, so changes made close together share a round; a plain
// timeout goes straight on. When passada returns true, 20 seconds are added before the usual wait,
// and only a stop cuts them short. Each wait ends the loop on a stop.
void scLaco(std::stop_token st, const std::function<bool()>& passada) {
  while (!st.stop_requested()) {
    if (scAcordar.esperar(relogio::prazo(intervalo), st) &&
        !relogio::esperar(relogio::prazo(depoisDeAcordar), st))
      return;
    if (st.stop_requested()) return;
    if (passada() && !relogio::esperar(relogio::prazo(pausaDepoisDeErro), st)) return;
  }
}

void scIniciar() {
  emSegundoPlano("sincronização", [](std::stop_token st) { scLaco(st, scLacoVolta); });
}

// Raises the count before looking at rodando, while scVolta sets rodando before looking at the
// count, so at least one side sees the other. Calling it from inside a round, or with sincTrava
// held, would wait forever, since the round needs that lock to finish. Holds add up, and the
// returned function must be called exactly once for rounds to resume.
std::function<void()> scSegurar() {
  seguras.fetch_add(1);
  // a round that began before the hold ends first
  std::unique_lock g(fimTrava);
  fimDaVolta.wait(g, [] { return rodando.load() == 0; });
  return [] { seguras.fetch_sub(1); };
}
