/*
 * Works out the login role of this computer from two sources: the account record, read under
 * contaTrava, and a role noted in memory for one sealed token. papelDoLoginConferido joins the two
 * and the other role answers build on it. contaAgora returns a copy, so contaTrava is already free
 * when papelAnotadoTrava is taken.
 */
#include "network/papel_local.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "base/http.hpp"
#include "base/relogio.hpp"
#include "base/tarefas.hpp"
#include "base/trava_ordenada.hpp"
#include "cloud/conta.hpp"
#include "cloud/conta_revalidar.hpp"
#include "cloud/nuvem.hpp"
#include "data/dados.hpp"
#include "network/rede.hpp"
#include "network/rede_ligacao.hpp"

namespace {
// Leaf: nothing else is taken while it is held.
TravaOrdenada papelAnotadoTrava{posto::folha, "papelAnotadoTrava"};
std::string anotadoToken, anotadoPapel;
// Seconds since 1970 of the last revalidation started by loginTitular.
std::atomic<int64_t> ultimaRevalidacao{0};

contaCfg contaAgora() {
  std::lock_guard g(contaTrava);
  return contaLer();
}

std::string papelOuTitular(const contaCfg& c) {
  std::string p = papelDoLoginConferido(c).first;
  return p.empty() ? "titular" : p;
}

// With the mark at 1000, a call at 1060 returns (60 <= 60) and a call at 1061 may start a task.
void revalidarNoMaximoPorMinuto() {
  int64_t agora = std::chrono::duration_cast<std::chrono::seconds>(
                      relogio::agoraSistema().time_since_epoch()).count();
  int64_t antes = ultimaRevalidacao.load();
  // a burst of requests starts one: only the one that moves the mark on starts it
  if (agora - antes <= 60 || !ultimaRevalidacao.compare_exchange_strong(antes, agora)) return;
  emSegundoPlano("revalidar o login", [](std::stop_token) {
    (void)contaRevalidarPrazo(std::chrono::seconds(20));  // a failure changes nothing here
  });
}
}  // namespace

void papelAnotar(const std::string& tokenCifrado, const std::string& papel) {
  std::lock_guard g(papelAnotadoTrava);
  anotadoToken = tokenCifrado;
  anotadoPapel = papel;
}

std::pair<std::string, bool> papelDoLoginConferido(const contaCfg& c) {
  {
    std::lock_guard g(papelAnotadoTrava);
    // The note counts only while the record still carries the token it was made for, so a role
    // left from a previous login never speaks for the next one.
    if (!c.tokenCifrado.empty() && !anotadoPapel.empty() && mesmoSegredo(c.tokenCifrado, anotadoToken))
      return {anotadoPapel, true};
  }
  return {c.papel, false};
}

std::string redePapelLocal() { return papelOuTitular(contaAgora()); }

bool loginTitular() {
  contaCfg c = contaAgora();
  std::string p = papelDoLoginConferido(c).first;
  if (p == "titular") return true;
  if (!p.empty()) return false;
  // With no login or no service address there is nobody to ask about the role, so this computer
  // counts as the account holder.
  if (c.tokenCifrado.empty() || nuvemServidor().empty()) return true;
  revalidarNoMaximoPorMinuto();
  return false;
}

bool pastaTemDadosDaClinica() {
  std::shared_ptr<Banco> b = bancoAberto();
  std::lock_guard g(b->trava);
  if (!bancoCarregar(*b)) return false;
  for (const char* k : {"patients", "appts", "fin"}) {
    auto it = b->colecoes.find(k);
    if (it == b->colecoes.end()) continue;
    for (const auto& [id, v] : it->second)
      if (!v.empty() && v != "null") return true;
  }
  return false;
}

bool recepcaoSemBase() {
  contaCfg c = contaAgora();
  // The cheap checks come first: the clinic data is loaded only for a signed-in reception login
  // outside a station.
  if (c.tokenCifrado.empty() || papelOuTitular(c) != "recepcao") return false;
  return papel() != "estacao" && !pastaTemDadosDaClinica();
}

std::string papelDoPedido(const Pedido& p) { return p.papel ? *p.papel : redePapelLocal(); }
