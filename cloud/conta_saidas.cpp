#include "cloud/conta_saidas.hpp"

#include <atomic>
#include <mutex>
#include <set>

#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "base/log.hpp"
#include "plataforma/recuperar.hpp"
#include "base/relogio.hpp"
#include "plataforma/segredos.hpp"
#include "base/tarefas.hpp"
#include "base/trava_ordenada.hpp"

namespace {
std::atomic<bool> enviando{false};

// The service will never take this one: its token is gone, it belongs to another service, or
// it is too old.
bool semVolta(const contaSaida& s, std::string& token) {
  auto t = abrirSegredo(s.tokenCifrado);
  token = t ? *t : "";
  auto em = lerRFC3339(s.em);
  return token.empty() || s.servidor != nuvemServidor() || !em ||
         relogio::agoraSistema() - *em > std::chrono::hours(24 * 30);
}

// An answer after which the entry is kept for another try.
bool tentarDeNovo(const Erro& e) {
  const errServico* s = erroComo<errServico>(e);
  return !s || s->status >= 500 || s->status == 403 || s->status == 429;
}

bool haSaidas() {
  std::lock_guard g(contaTrava);
  return !contaLer().saidas.empty();
}

void insistir(std::stop_token st) {
  const auto inicio = std::chrono::steady_clock::now();
  for (;;) {
    const ContaSaidasTempos& t = contaSaidasTempos();
    auto passou = std::chrono::steady_clock::now() - inicio;
    auto pausa = passou < t.ateCurta ? t.curta : passou < t.ateMedia ? t.media : t.longa;
    if (!dormir(st, pausa)) return;
    if (contaSaidasEnviar(std::chrono::seconds(15)) > 0) continue;
    enviando = false;
    // a sign-out that arrived meanwhile keeps the sender going, unless another one took over
    if (!haSaidas() || enviando.exchange(true)) return;
  }
}
}  // namespace

ContaSaidasTempos& contaSaidasTempos() {
  static ContaSaidasTempos t;
  return t;
}

int contaSaidasEnviar(std::chrono::milliseconds limite) {
  static TravaOrdenada saidasTrava{posto::modulo, "saidasTrava"};
  std::lock_guard envio(saidasTrava);
  std::vector<contaSaida> saidas;
  {
    std::lock_guard g(contaTrava);
    saidas = contaLer().saidas;
  }
  if (saidas.empty()) return 0;

  std::set<std::string> feitas;  // by sealed token
  for (const auto& s : saidas) {
    std::string token;
    if (semVolta(s, token)) {
      feitas.insert(s.tokenCifrado);
      continue;
    }
    auto r = nuvemAPI("POST", "/api/conta/sair", token, std::nullopt, limite, nullptr);
    if (r) {
      logar("conta: o serviço recebeu a saída deste computador");
      feitas.insert(s.tokenCifrado);
    } else if (!tentarDeNovo(r.error())) {
      feitas.insert(s.tokenCifrado);
    }
  }

  std::lock_guard g(contaTrava);
  contaCfg c = contaLer();
  size_t antes = c.saidas.size();
  std::erase_if(c.saidas, [&](const contaSaida& s) { return feitas.contains(s.tokenCifrado); });
  if (c.saidas.size() != antes) (void)contaGravar(c);
  return int(c.saidas.size());
}

void contaSaidasInsistir() {
  if (enviando.exchange(true)) return;
  bool iniciado = emSegundoPlano("conta", [](std::stop_token st) {
    bool terminou = false;
    recuperarTarefa("conta", [&] {
      insistir(st);
      terminou = true;
    });
    // after a crash the next sign-out may start a sender again
    if (!terminou) enviando = false;
  });
  if (!iniciado) enviando = false;
}
