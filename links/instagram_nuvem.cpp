/*
 * Connects the page to the service's Instagram endpoints, adding the account token to each call.
 * The state and the three actions exchange small JSON objects and share one replier; publishing
 * forwards a large multipart body as it came and builds its own reply. Connecting also opens the
 * address the service returns, after checking where it points.
 */
#include "links/instagram_nuvem.hpp"

#include "base/http.hpp"
#include "base/http_cliente.hpp"
#include "base/resposta.hpp"
#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "links/ia_nuvem.hpp"
#include "plataforma/abrir.hpp"

namespace {
using namespace std::chrono_literals;

constexpr const char* textoSemConta =
    "Entre na sua conta do Tavik para ligar o Instagram (a publicação passa pelo serviço do Tavik).";
constexpr size_t limitePublicar = 94371840;  // 90 MiB

bool soPost(Pedido& p, Resposta& r) {
  if (p.metodo() == "POST") return true;
  r.status = 405;
  r.set_content("método", "text/plain; charset=utf-8");
  return false;
}

// The shared replier of the state and the actions.
void responder(Resposta& r, const Resultado<void>& feito, const json& objeto) {
  // A refusal keeps the service's own status here, so the page can tell the cases apart; a reply
  // that is not an object becomes 503.
  if (feito && objeto.is_object()) return jsonResp(r, 200, objeto);
  if (!feito)
    if (const errServico* s = erroComo<errServico>(feito.error()))
      return jsonResp(r, s->status, json{{"erro", s->mensagem}});
  jsonResp(r, 503, json{{"erro", feito ? nuvemTextoFalha(Erro("")) : nuvemTextoFalha(feito.error())}});
}

void conta(Pedido&, Resposta& r) {
  r.status = 204;
  r.set_header("Cache-Control", "no-store");
}

void estado(Pedido&, Resposta& r) {
  const std::string token = formToken();
  // Having no account is a normal state for this route, so it answers 200 with "conta" false,
  // while the actions answer 400.
  if (token.empty()) return jsonResp(r, 200, json{{"conta", false}});
  json resposta;
  auto feito = nuvemAPI("GET", "/api/instagram/estado", token, std::nullopt, 20s, &resposta);
  // Set only on an object: assigning a member to a JSON value such as an array would throw.
  if (feito && resposta.is_object()) resposta["conta"] = true;
  responder(r, feito, resposta);
}

Manipulador acao(std::string palavra) {
  // Captures the word by value because the handler runs long after acao has returned.
  return [palavra](Pedido& p, Resposta& r) {
    if (!soPost(p, r)) return;
    const std::string token = formToken();
    if (token.empty()) return jsonResp(r, 400, json{{"erro", textoSemConta}});
    auto corpo = p.corpo(4096);
    std::optional<json> pedido = corpo ? jsonPrimeiroValor(*corpo) : std::nullopt;
    // A missing, oversized or malformed body is sent on as an empty object and not refused.
    if (!pedido || !pedido->is_object()) pedido = json::object();
    json resposta;
    auto feito = nuvemAPI("POST", "/api/instagram/" + palavra, token, ojson(*pedido), 60s, &resposta);
    if (palavra == "ligar" && feito && resposta.is_object()) {
      auto url = resposta.find("url");
      const std::string prefixo = nuvemServidor() + "/api/instagram/ir/";
      // The address must begin with the configured service and this exact path, and the check has
      // to come before abrirURL. An address on another host gives 502 and nothing is opened.
      if (url == resposta.end() || !url->is_string() || !url->get_ref<const std::string&>().starts_with(prefixo))
        return jsonResp(r, 502, json{{"erro", "O serviço do Tavik devolveu um endereço inesperado."}});
      (void)abrirURL(url->get<std::string>());
    }
    responder(r, feito, resposta);
  };
}

void publicar(Pedido& p, Resposta& r) {
  if (!soPost(p, r)) return;
  const std::string token = formToken();
  if (token.empty()) return jsonResp(r, 400, json{{"erro", textoSemConta}});
  const std::string base = nuvemServidor();
  if (base.empty()) return jsonResp(r, 503, json{{"erro", "serviço do Tavik não configurado"}});
  const std::string tipo = p.cabecalho("Content-Type");
  if (!tipo.starts_with("multipart/form-data")) return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  auto corpo = p.corpo(limitePublicar);
  if (!corpo) return jsonResp(r, 400, json{{"erro", "As telas passam do tamanho aceito."}});
  PedidoHTTP q;
  q.metodo = "POST";
  q.url = base + "/api/instagram/publicar";
  q.corpo = std::move(*corpo);
  // The page's Content-Type is passed on whole because it names the boundary that separates the
  // parts of the body.
  q.cabecalhos = {{"Content-Type", tipo}, {"Authorization", "Bearer " + token}};
  q.tempoTotal = 300s;
  q.limiteResposta = 1u << 20;
  auto resp = pedirHTTP(q);
  // A reply over the 1 MiB limit that has a status still means the service answered, so it must
  // not be reported as "nothing was published"; it goes on with that status and no body.
  if (!resp && !(resp.error().codigo == "resposta-grande" && resp.error().status > 0))
    return jsonResp(r, 503, json{{"erro",
                                  "Sem conexão com o serviço do Tavik. Confira a internet e tente de novo. Nada foi "
                                  "publicado."}});
  const int status = resp ? int(resp->status) : resp.error().status;
  std::optional<json> objeto = resp ? jsonPrimeiroValor(resp->corpo) : std::nullopt;
  // Without a JSON object, the page gets the status line, or the bare number when there is none,
  // under the same status.
  if (!objeto || !objeto->is_object()) {
    std::string linha = resp && !resp->linhaStatus.empty() ? resp->linhaStatus : std::to_string(status);
    objeto = json{{"erro", "o serviço do Tavik respondeu " + linha}};
  }
  jsonResp(r, status, *objeto);
}
}  // namespace

void instagramRotas(Roteador& r) {
  r.registrar("/instagram/conta", conta);
  r.registrar("/instagram/estado", estado);
  // The word is both the end of the local path and the end of the service path, so "renovar" goes
  // to "/api/instagram/renovar".
  for (const char* palavra : {"ligar", "desligar", "renovar"}) r.registrar(std::string("/instagram/") + palavra, acao(palavra));
  r.registrar("/instagram/publicar", publicar);
}
