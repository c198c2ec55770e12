/*
 * Relays one JSON object from the page to an AI endpoint of the service, with one route for each
 * row of a table. The handler made from a row checks method, account, body size and shape before
 * calling, so a refused request does not reach the service. Failures without a refusal from the
 * service are worded by nuvemTextoFalha, which the Instagram routes share.
 */
#include "links/ia_nuvem.hpp"

#include <array>

#include "base/http.hpp"
#include "base/resposta.hpp"
#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"

namespace {
using namespace std::chrono_literals;

struct RotaIA {
  const char* local;
  const char* servico;
  size_t limite;
};
// A new row is enough to add a route, but the array size must grow with it. The last column is the
// body limit in bytes: 6291456 is 6 MiB.
constexpr std::array<RotaIA, 8> rotasIA{{
    {"/ia/nuvem/ditado", "/api/ia/ditado", 65536},
    {"/ia/nuvem/ajuda", "/api/ia/ajuda", 65536},
    {"/ia/nuvem/colunas", "/api/ia/colunas", 131072},
    {"/ia/nuvem/evolucao", "/api/ia/evolucao", 32768},
    {"/ia/nuvem/postagem-estilo", "/api/ia/postagem-estilo", 32768},
    {"/ia/nuvem/postagem-desenho", "/api/ia/postagem-desenho", 32768},
    {"/ia/nuvem/postagem-revisao", "/api/ia/postagem-revisao", 6291456},
    {"/ia/nuvem/postagem-identidade", "/api/ia/postagem-identidade", 6291456},
}};

Manipulador manipulador(RotaIA rota) {
  return [rota](Pedido& p, Resposta& r) {
    if (p.metodo() != "POST") {
      r.status = 405;
      r.set_content("método", "text/plain; charset=utf-8");
      return;
    }
    const std::string token = formToken();
    if (token.empty())
      return jsonResp(r, 400, json{{"erro", "Entre na sua conta do Tavik para usar este recurso (ele passa pelo serviço do Tavik)."}});
    auto corpo = p.corpo(rota.limite);
    std::optional<json> pedido = corpo ? jsonPrimeiroValor(*corpo) : std::nullopt;
    if (!pedido || !pedido->is_object()) return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
    json resposta;
    auto feito = nuvemAPI("POST", rota.servico, token, ojson(*pedido), 100s, &resposta);
    if (feito && resposta.is_object()) return jsonResp(r, 200, resposta);
    // Whatever status the service refused with, the page gets 400 and the service's message.
    if (!feito)
      if (const errServico* s = erroComo<errServico>(feito.error())) return jsonResp(r, 400, json{{"erro", s->mensagem}});
    // A reply that arrived but is not an object has no error to show, so an empty one is passed
    // and gives the no-connection sentence.
    jsonResp(r, 503, json{{"erro", feito ? nuvemTextoFalha(Erro("")) : nuvemTextoFalha(feito.error())}});
  };
}
}  // namespace

std::string nuvemTextoFalha(const Erro& e) {
  if (erroComo<errSemRede>(e) && e.causa && e.causa->codigo == "resposta" && !e.causa->msg.empty())
    return e.causa->msg;
  return "Sem conexão com o serviço do Tavik. Confira a internet e tente de novo.";
}

void iaNuvemRotas(Roteador& r) {
  for (const RotaIA& rota : rotasIA) r.registrar(rota.local, manipulador(rota));
}
