/*
 * Shared gates for the requests that change a binding, and the store of sign-ins in progress. A
 * handler runs gaPodeMudar and then gaLerPedido; each one answers the refusal itself, so on false
 * the handler must simply return. The waiting sign-ins live in gaPedidos under gaPedidosTrava, and
 * gaMesmaPasta tells whether the folder and account that one recorded are still current.
 */
#include "calendar/gagenda_regras.hpp"

#include <mutex>
#include <shared_mutex>

#include "base/json.hpp"
#include "base/resposta.hpp"
#include "cloud/conta.hpp"
#include "data/pasta_conta.hpp"
#include "network/papel_local.hpp"
#include "plataforma/sistema.hpp"

TravaOrdenada gaPedidosTrava{posto::folha, "gaPedidosTrava"};
std::map<std::string, gaPedido> gaPedidos;

namespace {
constexpr size_t limitePedido = 4096;
}

void gaEsquecerPedidos() {
  std::lock_guard g(gaPedidosTrava);
  gaPedidos.clear();
}

bool gaMesmaPasta(const std::string& pasta, const std::string& conta) {
  std::shared_lock g(pcEstadoTrava);
  // In mode 0 the folder must be the system's base folder and the account is not compared; mode 3
  // never matches, whatever the folder.
  if (pcEstado.modo == 0) return pasta == pastaBaseSistema();
  return pasta == pcEstado.pasta && conta == pcEstado.conta && pcEstado.modo != 3;
}

bool gaPodeMudar(Resposta& r, Pedido& p) {
  if (p.metodo() != "POST") {
    textoResp(r, 405, "use POST");
    return false;
  }
  if (papelDoPedido(p) != "titular") {
    jsonResp(r, 403, json{{"erro", "Só o titular da conta liga ou desliga o Google Agenda. Nada foi mudado."},
                          {"codigo", "so-titular"}});
    return false;
  }
  if (contaPorteiro()) {
    jsonResp(r, 409, json{{"erro", textoSemConta}, {"semConta", true}});
    return false;
  }
  return true;
}

bool gaLerPedido(Resposta& r, Pedido& p, json& destino) {
  std::string inicio = p.inicioDoCorpo(limitePedido);
  auto v = jsonPrimeiroValor(inicio);
  // a number that runs to the limit may go on past it
  if (!v || (inicio.size() == limitePedido && v->is_number())) {
    jsonResp(r, 400, json{{"erro", "pedido inválido"}});
    return false;
  }
  destino = std::move(*v);
  return true;
}

bool gaDeEstacao(const Pedido& p) { return p.papel.has_value(); }

std::string redeMembroNome(const Pedido& p) {
  if (gaDeEstacao(p)) return "titular (estação da rede)";
  // The lock covers the account read; a station's request has returned before it, so this
  // computer's member is not recorded as its author.
  std::lock_guard g(contaTrava);
  std::string nome = contaLer().membroNome;
  return nome.empty() ? "titular" : nome;
}
