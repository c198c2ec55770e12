/*
 * Decides when a backup runs without the user asking. The task from cnIniciar calls cnTalvez at
 * intervals, which first rebuilds a damaged state through cnReconstruir if needed and then starts
 * cnCopiar when the waiting times and the change signature allow it. cnAoSair makes a last copy at
 * exit under the same permission checks but without the waiting times. The two time stamps are
 * kept in memory, so a new process starts with none.
 */
#include "backup/copia_nuvem_agenda.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>

#include "backup/copia_nuvem.hpp"
#include "backup/copia_nuvem_comparar.hpp"
#include "backup/copia_nuvem_raizes.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "cloud/nuvem.hpp"
#include "data/ganchos_dados.hpp"
#include "plataforma/recuperar.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/tarefas.hpp"

using namespace std::chrono_literals;

namespace {
std::atomic<int64_t> ultimaTentativa{0};
std::atomic<int64_t> ultimaReconstrucao{0};

int64_t agoraNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(relogio::agoraSistema().time_since_epoch()).count();
}
// A stamp of 0 lies so far back that every wait used here has passed, which is how a fresh process
// may act at its first look.
bool passou(const std::atomic<int64_t>& desde, std::chrono::seconds d) {
  return agoraNs() - desde.load() >= std::chrono::nanoseconds(d).count();
}

// Backups of this computer are its own: not a station's, not while paused, not under a
// reception login.
bool podeCopiar(const cnEstado& e) {
  // A filled parada means another computer took over, and automatic runs stay off until it is
  // cleared. The hooks are tested before the call because a slot may be empty.
  if (!e.ligada || !e.parada.empty() || nuvemServidor().empty()) return false;
  if (gancho::papel && gancho::papel() == "estacao") return false;
  return !(gancho::redePapelLocal && gancho::redePapelLocal() == "recepcao");
}

// Reading the state makes it (and this computer's id) when there is none; without a state file
// the backup is off and there is nothing to look at.
bool semEstado() {
  std::error_code ec;
  // A failed lookup gives false from exists and therefore also counts as no state.
  return !std::filesystem::exists(arqCnEstado(), ec);
}

// An empty signature means no successful run in this process yet, so it counts as changed and the
// first look after a start is not skipped.
bool nadaMudou(const cnEstado& e) {
  std::string s = cnAssinaturaCopiada();
  return !s.empty() && s == cnAssinatura(e);
}
}  // namespace

void cnMarcarTentativa() { ultimaTentativa = agoraNs(); }

void cnAgendaZerar() {
  ultimaTentativa = 0;
  ultimaReconstrucao = 0;
}

std::jthread cnIniciar() {
  return std::jthread([](std::stop_token st) {
    // a crash is reported and ends the task
    recuperarTarefa("cópia na nuvem", [&] {
      // A wait cut short by the stop request returns false and ends the task.
      if (!relogio::esperar(relogio::prazo(90s), st)) return;
      while (!st.stop_requested()) {
        cnTalvez();
        if (!relogio::esperar(relogio::prazo(120s), st)) return;
      }
    });
  });
}

// The cheap checks come first, and the state is read only once its file is known to exist.
void cnTalvez() {
  if (semEstado()) return;
  cnEstado e = cnLer();
  if (e.reparar && !e.ligada && !nuvemServidor().empty() && !cnToken().empty() && passou(ultimaReconstrucao, 600s)) {
    // Noted before the attempt, so a rebuild that fails also waits 600 s for the next one.
    ultimaReconstrucao = agoraNs();
    cnReconstruir();
    // The rebuild may have switched the backup on, and the checks below need the new state.
    e = cnLer();
  }
  if (!podeCopiar(e) || cnToken().empty()) return;
  if (!passou(ultimaTentativa, 300s)) return;
  // Without changes a run still happens once the last check is 24 h old: checked 10 h ago returns
  // here, 25 h ago goes on. An unreadable date counts as due.
  if (e.erro.empty() && nadaMudou(e)) {
    auto conferida = lerRFC3339(e.conferida);
    if (conferida && relogio::agoraSistema() - *conferida < 24h) return;
  }
  // After an error the wait is longer: 400 s after the last attempt passes the 300 s test above
  // but stops here until 900 s.
  if (!e.erro.empty() && !passou(ultimaTentativa, 900s)) return;
  cnMarcarTentativa();
  (void)cnCopiar();  // it records its outcome itself
}

// Each early return leaves the state as it was, with reparar still set, so a later look tries
// again. The state is switched on only after the service named this computer as the backup
// computer, the protected key opened, and the service accepted its proof.
void cnReconstruir() {
  json resp;
  if (auto r = cnPedirCtx(paradaDoPrograma(), "GET", "/api/nuvem/estado", std::nullopt, {}, &resp, 60s); !r) {
    logar("cópia na nuvem: não deu para refazer o estado com o serviço agora: {}", cnTextoErro(r.error()));
    return;
  }
  cnEstadoServico servico = cnEstadoServicoDe(resp);
  if (!servico.Ligada || !servico.Base) return;
  std::string chave = gancho::scChaveProtegida ? gancho::scChaveProtegida() : "";
  if (chave.empty()) return;
  // A temporary state that carries just the key, enough for cnSegredosLocal; nothing is stored
  // yet.
  cnEstado comChave;
  comChave.chave = chave;
  auto seg = cnSegredosLocal(comChave);
  if (!seg) return;
  json corpo = {{"nome", nomeAparelho()}, {"prova", (*seg)->prova}};
  if (!cnPedirCtx(paradaDoPrograma(), "POST", "/api/nuvem/assumir", corpo.dump(),
                  {{"Content-Type", "application/json"}}, nullptr, 60s))
    return;
  std::string conta = cnContaDaPasta();
  cnMudar([&](cnEstado& e) {
    e.ligada = true;
    e.chave = chave;
    e.conta = conta;
    e.ultima = servico.Ultima;
    e.reparar = false;
    e.aviso =
        "O arquivo de estado da cópia na nuvem deste computador estragou e foi refeito com o serviço do Tavik: a "
        "cópia na nuvem continua ligada, feita por este computador.";
  });
  logar("cópia na nuvem: estado refeito com o serviço (este computador continua o base)");
}

void cnAoSair() {
  if (semEstado()) return;
  cnEstado e = cnLer();
  if (!podeCopiar(e) || nadaMudou(e)) return;
  // the run's end stops the wait
  std::stop_source feito;
  bool iniciou = emSegundoPlano("cópia na nuvem", [feito](std::stop_token) mutable {
    (void)cnCopiar();
    feito.request_stop();
  });
  if (!iniciou) return;
  // True means the full 120 s went by; a run that finished ends the wait early with false.
  if (relogio::esperar(relogio::prazo(120s), feito.get_token()))
    logar("cópia na nuvem: saindo sem terminar (continua na próxima vez)");
}
