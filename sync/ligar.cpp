/*
 * Turns sync on and off on this computer. Turning on may first fetch the key file and open it with
 * the typed secret, then proves the key to the service, and only after that marks the state as on
 * and wakes the sync loop. Turning off resets the same state and advances a generation counter,
 * which stops work already in flight. The state is shared under sincTrava, and the requests to the
 * service run before the lock is taken.
 */
#include "sync/ligar.hpp"

#include <chrono>

#include "base/json.hpp"
#include "cloud/copia_nuvem_chaves.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "data/ganchos_dados.hpp"
#include "sync/desligada.hpp"
#include "sync/segredos.hpp"
#include "sync/sinc_estado.hpp"

namespace {
constexpr auto tempoPedido = std::chrono::seconds(60);

Erro erroStatus(int status, std::string mensagem) {
  cnErro e;
  e.status = status;
  e.mensagem = std::move(mensagem);
  return erroCn(std::move(e));
}

// "POST" with the body "{}" and the proof of the key, once, outside any round.
Resultado<std::string> postarSinc(const cnSegredos& seg, std::string_view caminho) {
  return cnPedirCtx({}, "POST", caminho, std::string_view("{}"),
                    {{"Content-Type", "application/json"}, {"X-Tavik-Sinc", "1"}, {"X-Tavik-Prova", seg.prova}},
                    nullptr, tempoPedido);
}
}  // namespace

Resultado<void> scAbrirChave(const std::string& senha) {
  json j;
  auto r = cnPedirCtx({}, "GET", "/api/nuvem/chaves", std::nullopt, {}, &j, tempoPedido);
  if (!r) {
    const cnErro* e = erroComo<cnErro>(r.error());
    // An account without a key file gets 404 from the service; it becomes 409 with "sem-copia", so
    // a caller can tell it from a wrong password (403) or a network failure.
    if (e && e->status == 404) return std::unexpected(erroStatus(409, "sem-copia"));
    return std::unexpected(r.error());
  }
  auto chaves = cnChavesDeJSON(j);
  if (!chaves) return falha("as chaves da nuvem vieram estragadas");
  auto chave = chaves->abrir(senha);
  if (!chave) return std::unexpected(erroStatus(403, "Senha de segurança (ou chave de recuperação) errada."));
  auto protegida = cnGuardarChave(*chave);
  if (!protegida) return falha("não consegui guardar a chave neste computador: " + protegida.error().msg);
  // The key is already opened and protected by now, so the lock covers only the load, the change
  // and the save.
  std::lock_guard g(sincTrava);
  scCarregar();
  scEstado.chave = *protegida;
  return scGravarEstado();
}

Resultado<void> scLigar(const std::string& senha) {
  if (!senha.empty())
    if (auto r = scAbrirChave(senha); !r) return r;
  auto seg = scSegredos();
  if (!seg) return std::unexpected(seg.error());
  if (gancho::papel && gancho::papel() == "estacao")
    return falha("este computador está ligado a um computador base; ligue a sincronização no base");
  // The generation before the request is compared again after it. If it reads 4 here and
  // scDesligar runs meanwhile, it is 5 afterwards: the turning off wins and the state is left
  // alone.
  long long geracao = 0;
  {
    std::lock_guard g(sincTrava);
    geracao = scGeracao;
  }
  if (auto r = postarSinc(**seg, "/api/sinc/ligar"); !r) return std::unexpected(r.error());
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    if (scGeracao != geracao)
      return falha("A sincronização foi desligada enquanto ligava; ela continua desligada neste computador.");
    scEstado.ligada = true;
    scEstado.entrar = true;
    scEstado.erro.clear();
    scEstado.preparando = "Preparando a sincronização…";
    (void)scGravarEstado();
    scPrimeiraFeita.store(0);
  }
  // Woken after the block above released sincTrava, so the loop finds the new state and a free
  // lock.
  scAcordar.acordar();
  return {};
}

Resultado<void> scDesligar(bool paraTodos) {
  // The service goes first: when its deletion fails, nothing has changed here and sync stays on.
  if (paraTodos) {
    auto seg = scSegredos();
    if (!seg) return std::unexpected(seg.error());
    if (auto r = postarSinc(**seg, "/api/sinc/apagar"); !r) return std::unexpected(r.error());
  }
  std::lock_guard g(sincTrava);
  scCarregar();
  ++scGeracao;  // every step of a round in flight stops at its next check
  scPassada.cancelar.request_stop();  // and a request of it that waits or retries stops now
  scGuardarDesligada();  // kept only when none exists yet
  // Only the fields copied back below outlive the reset; the others, "ligada" and "entrar" among
  // them, return to their defaults.
  const ScEstado velho = scEstado;
  scEstado = {};
  scEstado.relMs = velho.relMs;
  scEstado.relC = velho.relC;
  scEstado.chave = velho.chave;
  scEstado.parPriv = velho.parPriv;
  scEstado.desvio = velho.desvio;
  scEstado.desvioEm = velho.desvioEm;
  if (paraTodos) {
    // The keys are copied first, so scGrandes is not being iterated while scGrandeResolver works
    // on its entries.
    std::vector<std::string> chaves;
    for (const auto& [chave, grande] : scGrandes) chaves.push_back(chave);
    for (const auto& chave : chaves) scGrandeResolver(chave);
  }
  scArquivos.clear();
  (void)scGravarTudo();
  return {};
}
