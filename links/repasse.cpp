/*
 * Turns a page's JSON request into a call to the vendor and the outcome into the page's answer;
 * repasseLer's result is what repasseChamar sends, and callers check method and path in between.
 */
#include "links/repasse.hpp"

#include "base/resposta.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "data/pasta_conta.hpp"
#include "links/enc_rotas_apoio.hpp"

std::optional<PedidoRepasse> repasseLer(Pedido& p, size_t limite) {
  auto j = encCorpo(p, limite);
  PedidoRepasse q;
  if (!j || !j->is_object() || !membro(*j, "m", q.m) || !membro(*j, "c", q.c)) return std::nullopt;
  // dump() writes the value again as JSON, so a text body goes out with its quotes and {} still
  // counts as a body.
  if (auto it = j->find("corpo"); it != j->end() && !it->is_null() && !(it->is_string() && it->get_ref<const std::string&>().empty()))
    q.corpo = it->dump();
  return q;
}

void repasseChamar(Resposta& r, const PedidoRepasse& q, std::chrono::milliseconds tempo,
                   const std::function<void(json&)>& ajustar) {
  cnCabecalhos cab{{"X-Tavik-Conta", idDaPasta()}};
  if (q.corpo) cab["Content-Type"] = "application/json";
  json resposta;
  std::optional<std::string_view> corpo;
  if (q.corpo) corpo = *q.corpo;
  auto feito = cnPedirCtx({}, q.m, q.c, corpo, cab, &resposta, tempo);
  // Without this, a success with no content would fall into the 503 below.
  if (feito && resposta.is_null()) resposta = json::object();
  if (!feito || !resposta.is_object()) {
    // A success whose reply is not an object has no error to inspect and goes straight to the 503.
    if (!feito)
      if (const cnErro* e = erroComo<cnErro>(feito.error()))
        return jsonResp(r, e->status, json{{"erro", e->mensagem}});
    return jsonResp(r, 503, json{{"erro", "Sem conexão com o serviço do Tavik. Confira a internet e tente de novo."},
                                 {"semRede", true}});
  }
  if (ajustar) ajustar(resposta);
  jsonResp(r, 200, resposta);
}
