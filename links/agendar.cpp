/*
 * Relays a fixed set of booking calls to the service and tells the page the service address. A
 * relayed call passes the account check first, is then read into a method and a path, and goes out
 * only if agPodeRepassar finds both in one table. That table also marks the calls reserved for the
 * account holder, which is how a refusal becomes 403 instead of the plain 400.
 */
#include "links/agendar.hpp"

#include <regex>

#include "base/http.hpp"
#include "base/resposta.hpp"
#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "data/pasta_conta.hpp"
#include "links/enc_rotas_apoio.hpp"
#include "links/repasse.hpp"
#include "network/papel_local.hpp"

namespace {
struct Regra {
  std::string_view metodo;
  std::regex caminho;
  bool soTitular;
};

const std::vector<Regra>& regras() {
  static const std::string id = "[A-Za-z0-9_-]{22}";
  // Built once, on the first call, so the patterns are not compiled again for each request.
  static const std::vector<Regra> t = {
      {"GET", std::regex("^/api/agendar$"), false},
      {"GET", std::regex("^/api/agendar/envio/" + id + "$"), false},
      {"GET", std::regex("^/api/a/" + id + "$"), false},
      {"GET", std::regex("^/api/agendar/envio/" + id + "/anexo/[0-5]$"), false},
      {"DELETE", std::regex("^/api/agendar/envio/" + id + "$"), false},
      {"PUT", std::regex("^/api/agendar/" + id + "/vitrine$"), false},
      {"PUT", std::regex("^/api/agendar-gestao/[A-Za-z0-9_-]{43}$"), false},
      {"PUT", std::regex("^/api/agendar/" + id + "$"), true},
      {"DELETE", std::regex("^/api/agendar/" + id + "$"), true},
      {"POST", std::regex("^/api/agendar/" + id + "/pausa$"), true},
  };
  return t;
}

void srv(Pedido& p, Resposta& r) {
  if (contaPorteiro() || formToken().empty())
    return jsonResp(r, 409,
                    json{{"erro", "Entre na sua conta do Tavik para usar o agendamento por link."}, {"semConta", true}});
  auto q = repasseLer(p, 614400);
  if (!q) return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  AgRegra a = agPodeRepassar(q->m, q->c, papelDoPedido(p) == "titular");
  // A holder-only rule matched for someone else gives {false, true}, as for PUT
  // "/api/agendar/<id>" with titular false. No match gives {false, false} and falls to the 400
  // below.
  if (!a.permitido && a.soTitular)
    return jsonResp(r, 403, json{{"erro", "Só o titular da conta cria, troca, pausa ou desativa o link de agendamento."},
                                 {"codigo", "so-titular"}});
  if (!a.permitido) return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  repasseChamar(r, *q, std::chrono::seconds(45));
}

void servidor(Pedido&, Resposta& r) { jsonResp(r, 200, json{{"servidor", nuvemServidor()}}); }
}  // namespace

AgRegra agPodeRepassar(std::string_view metodo, std::string_view caminho, bool titular) {
  // The whole path has to match, so one with a query string is refused.
  for (const Regra& g : regras())
    if (g.metodo == metodo && std::regex_match(caminho.begin(), caminho.end(), g.caminho))
      return {!g.soTitular || titular, g.soTitular};
  return {};
}

void agendarRotas(Roteador& r) {
  r.registrar("/agendar/servidor", servidor);
  r.registrar("/agendar/srv", soPost(srv));
}
