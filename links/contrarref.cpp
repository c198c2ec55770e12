/*
 * Carries sealed reports to the service, cancels them and lists them, each for the account whose
 * token tokenDoPedidoServico picks. The upload goes through relColegaSubir, which turns the HTTP
 * answer into a JSON object or a typed error, while cancelling and listing use nuvemAPIGrande
 * directly. For uploads and cancellations responderErro turns the error into the page's status:
 * 400 for a refusal by the service, 503 for the rest. Listing reports its failures inside a 200
 * answer instead.
 */
#include "links/contrarref.hpp"

#include <charconv>

#include "base/http_cliente.hpp"
#include "base/resposta.hpp"
#include "cloud/conta.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/nuvem.hpp"
#include "links/enc_rotas_apoio.hpp"
#include "links/encaminhar.hpp"

using namespace std::chrono_literals;

namespace {
constexpr size_t limiteRelatorio = 9u << 20;
constexpr size_t minimoRelatorio = 29;
constexpr size_t limiteResposta = 64u << 10;
constexpr size_t limiteCancelar = 4096;
constexpr size_t limiteLista = 4u << 20;
constexpr std::string_view semConta =
    "entre na sua conta do Tavik (Configurações → Conta) para mandar o relatório por link seguro";
constexpr std::string_view naoAtualizado =
    "o serviço do Tavik ainda não foi atualizado para o link seguro. Tente de novo mais tarde (o relatório "
    "continua guardado no prontuário) ou mande o PDF pelo WhatsApp";

void invalido(Resposta& r) { jsonResp(r, 400, json{{"erro", "pedido inválido"}}); }

// A refusal by the service reaches the page with its message; an old service that does not know
// these paths answers 404/405 without one of its own.
void responderErro(Resposta& r, const Erro& e) {
  const errServico* s = erroComo<errServico>(e);
  if (!s) return jsonResp(r, 503, json{{"erro", cnTextoErro(e)}});
  // The text compared here is the start of the message relColegaSubir builds when the answer has
  // none of its own. Both texts have to change together, or an old service would no longer be
  // recognised.
  if ((s->status == 404 || s->status == 405) && s->mensagem.starts_with("o serviço do Tavik respondeu "))
    return jsonResp(r, 400, json{{"erro", naoAtualizado}});
  jsonResp(r, 400, json{{"erro", s->mensagem}});
}

// The whole text has to be a number: "30" gives 30, while "30d", an empty text or a value too
// large for long long gives 0. No range is applied here, so the number goes to the service as it
// was read.
long long diasDe(const std::string& t) {
  long long n = 0;
  auto [fim, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  return ec == std::errc() && fim == t.data() + t.size() ? n : 0;
}

// A member the service left out reaches the page as null, so the key is there in either case.
json ouNulo(const json& o, const char* nome) { return o.contains(nome) ? o[nome] : json(nullptr); }

void subir(Pedido& p, Resposta& r) {
  const std::string id = p.parametro("id");
  if (!encIdValido(id)) return invalido(r);
  auto corpo = p.corpo(limiteRelatorio);
  if (!corpo)
    return jsonResp(r, 413, json{{"erro", "o relatório passou de 9 MB, o máximo do link; tire algumas imagens e tente de novo"}});
  // The size is tested first, so the first byte is never read from an empty body. That byte has to
  // be 1 or 2.
  if (corpo->size() < minimoRelatorio || ((*corpo)[0] != 1 && (*corpo)[0] != 2))
    return jsonResp(r, 400, json{{"erro", "relatório cifrado inválido"}});
  const TokenServico t = tokenDoPedidoServico(p);
  if (t.token.empty()) return jsonResp(r, 400, json{{"erro", semConta}});
  auto feito = relColegaSubir(id, diasDe(p.parametro("dias")), *corpo, t.token);
  if (!feito) return responderErro(r, feito.error());
  jsonResp(r, 200, ojson{{"id", id}, {"criado", ouNulo(*feito, "criado")}, {"expira", ouNulo(*feito, "expira")},
                         {"servidor", nuvemServidor()}});
}

void cancelar(Pedido& p, Resposta& r) {
  std::string id;
  // The id goes into the service path below, so it is checked before it is joined to it.
  if (auto j = encCorpo(p, limiteCancelar); !j || !j->is_object() || !membro(*j, "id", id) || !encIdValido(id))
    return invalido(r);
  const TokenServico t = tokenDoPedidoServico(p);
  if (t.token.empty()) return jsonResp(r, 400, json{{"erro", semConta}});
  if (auto e = nuvemAPIGrande("DELETE", "/api/contrarref/" + id, t.token, std::nullopt, 30s, nullptr, limiteLista); !e)
    return responderErro(r, e.error());
  jsonResp(r, 200, json{{"ok", true}});
}

void estado(Pedido& p, Resposta& r) {
  const TokenServico t = tokenDoPedidoServico(p);
  if (t.token.empty()) return jsonResp(r, 200, json{{"conta", false}, {"links", json::array()}});
  json resposta;
  // A failed listing still answers 200 with "conta": true, so the page can tell a service problem
  // from a missing account.
  if (auto e = nuvemAPIGrande("GET", "/api/contrarref", t.token, std::nullopt, 20s, &resposta, limiteLista); !e)
    return jsonResp(r, 200, json{{"conta", true}, {"erro", cnTextoErro(e.error())}});
  json links = resposta.is_object() && resposta.contains("links") ? resposta["links"] : json::array();
  jsonResp(r, 200, json{{"conta", true}, {"links", links}});
}
}  // namespace

TokenServico tokenDoPedidoServico(const Pedido& p) {
  // A station's token wins when it is present and not empty; daEstacao records which one was
  // taken.
  if (p.tokenEstacao && !p.tokenEstacao->empty()) return {*p.tokenEstacao, true};
  return {formToken(), false};
}

Resultado<json> relColegaSubir(const std::string& id, long long dias, const std::string& relatorio,
                               const std::string& token) {
  const std::string base = nuvemServidor();
  if (base.empty()) return falha("serviço do Tavik não configurado");
  PedidoHTTP q;
  q.metodo = "PUT";
  q.url = base + "/api/contrarref/" + id + "?dias=" + std::to_string(dias);
  q.corpo = relatorio;
  q.cabecalhos = {{"Content-Type", "application/octet-stream"}, {"Authorization", "Bearer " + token}};
  q.tempoTotal = 180s;
  // only the first 64 KiB of the answer are kept; the rest is drained unread
  std::string lido;
  // With 60 KiB held, a 10 KiB piece adds only 4 KiB. Returning true lets the transfer go on to
  // its end, so a long answer still yields its status.
  q.receber = [&lido](const char* d, size_t n) {
    if (lido.size() < limiteResposta) lido.append(d, std::min(n, limiteResposta - lido.size()));
    return true;
  };
  auto resp = pedirHTTP(q);
  if (!resp) return std::unexpected(erroSemRede(resp.error()));
  json o = json::parse(lido, nullptr, false);
  // An answer that is cut, empty or not an object becomes {}. With status 200 that still counts as
  // success, and subir then sends null for the dates.
  if (!o.is_object()) o = json::object();
  if (resp->status == 200) return o;
  std::string msg;
  if (!membro(o, "erro", msg) || msg.empty()) {
    const std::string linha = resp->linhaStatus.empty() ? std::to_string(resp->status) : resp->linhaStatus;
    msg = "o serviço do Tavik respondeu " + linha;
  }
  // A status of 500 or more goes out as a no-network error and not as a refusal, so responderErro
  // answers 503 instead of 400.
  if (resp->status >= 500) {
    Erro x(TipoErro::incerto, msg);
    x.codigo = "resposta";
    x.status = int(resp->status);
    return std::unexpected(erroSemRede(std::move(x)));
  }
  return std::unexpected(erroServico({int(resp->status), msg, false, ""}));
}

void contrarrefRotas(Roteador& r) {
  r.registrar("/encaminhar/contrarref/subir", soPost(subir));
  r.registrar("/encaminhar/contrarref/cancelar", soPost(cancelar));
  r.registrar("/encaminhar/contrarref/estado", estado);
}
