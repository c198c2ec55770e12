/*
 * Passes the page's colleague-area requests on to the service under the account's token and hands
 * the answer back. The sub-path, the method, the body size, the token and the service address are
 * checked in that order, and nothing is sent until all five hold. The answer keeps its status and
 * body, except where the service turns out not to know the path or the answer could not be
 * received whole.
 */
#include "links/area_colega.hpp"

#include <re2/re2.h>

#include "base/http_cliente.hpp"
#include "base/resposta.hpp"
#include "base/texto.hpp"
#include "cloud/conta.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/nuvem.hpp"
#include "links/contrarref.hpp"

using namespace std::chrono_literals;

namespace {
constexpr std::string_view prefixo = "/encaminhar/area/";
constexpr size_t limiteCorpo = (8u << 20) + 64;
constexpr size_t limiteResposta = 16u << 20;

void invalido(Resposta& r) { jsonResp(r, 400, json{{"erro", "pedido inválido"}}); }

void areaEstado(Pedido&, Resposta& r) {
  // this computer's own account, never a station's
  jsonResp(r, 200, json{{"conta", !formToken().empty()}, {"servidor", nuvemServidor()}});
}

// Cuts the query from the raw target, so its percent-encoding travels on unchanged: "/x?a=1" gives
// "a=1". A target ending in a bare "?" gives "", and area then adds no "?" either.
std::string consultaBruta(const Pedido& p) {
  const std::string& alvo = p.bruto().target;
  auto i = alvo.find('?');
  return i == std::string::npos ? "" : alvo.substr(i + 1);
}

void area(Pedido& p, Resposta& r) {
  std::string_view sub = p.caminho();
  // The min keeps the cut within the view, since removing more than its size is undefined.
  sub.remove_prefix(std::min(sub.size(), prefixo.size()));
  if (!areaSubcaminhoAceito(sub)) return invalido(r);
  const std::string& m = p.metodo();
  if (m != "GET" && m != "PUT" && m != "POST" && m != "DELETE") {
    r.status = 405;
    r.set_header("Allow", "GET, PUT, POST, DELETE");
    r.set_content("método não aceito\n", "text/plain; charset=utf-8");
    return;
  }
  auto corpo = p.corpo(limiteCorpo);
  if (!corpo) return jsonResp(r, 413, json{{"erro", "parte grande demais"}});
  const TokenServico t = tokenDoPedidoServico(p);
  if (t.token.empty())
    return jsonResp(r, 400, json{{"erro", "entre na sua conta do Tavik (Configurações → Conta) para usar a Área do colega"}});
  const std::string base = nuvemServidor();
  if (base.empty()) return jsonResp(r, 503, json{{"erro", "serviço do Tavik não configurado"}});

  PedidoHTTP q;
  q.metodo = m;
  q.url = base + "/api/colega-clinica/" + std::string(sub);
  if (std::string c = consultaBruta(p); !c.empty()) q.url += "?" + c;
  q.corpo = std::move(*corpo);
  if (p.temCabecalho("Content-Type")) q.cabecalhos.push_back({"Content-Type", p.cabecalho("Content-Type")});
  q.cabecalhos.push_back({"Authorization", "Bearer " + t.token});
  q.tempoTotal = 180s;
  q.limiteResposta = limiteResposta;
  auto resp = pedirHTTP(q);
  if (!resp) {
    // an answer past the limit is refused whole: a cut body would reach the page as a success
    if (resp.error().codigo == "resposta-grande" && resp.error().status > 0)
      return jsonResp(r, 502, json{{"erro", "o serviço do Tavik respondeu grande demais"}});
    return jsonResp(r, 503, json{{"erro", cnTextoErro(erroSemRede(resp.error()))}});
  }
  // Only a 401 to this computer's own token may report the account as revoked; one given to a
  // station's token says nothing about it. The body must also say "revogado": true, and a body
  // that is not JSON counts as no.
  if (resp->status == 401 && !t.daEstacao && contaRevogadoAviso) {
    json o = json::parse(resp->corpo, nullptr, false);
    bool revogado = false;
    if (o.is_object() && membro(o, "revogado", revogado) && revogado) contaRevogadoAviso();
  }
  // A 404 or 405 with a JSON object is the service's own answer and is passed on; without one, the
  // path itself is unknown there.
  if ((resp->status == 404 || resp->status == 405) && !aparado(resp->corpo).starts_with("{"))
    return jsonResp(r, 503, json{{"erro", "o serviço do Tavik ainda não tem a Área do colega"}, {"antigo", "1"}});
  r.status = int(resp->status);
  r.set_header("Cache-Control", "no-store");
  r.set_content(std::move(resp->corpo), "application/json");
}
}  // namespace

bool areaSubcaminhoAceito(std::string_view sub) {
  // Matches the whole sub-path, so extra segments, a trailing slash or ".." are refused.
  static const RE2 aceito(
      "^(ligacoes|ligacao/[A-Za-z0-9_-]{22}(/ok)?|item/[A-Za-z0-9_-]{22}/[A-Za-z0-9_-]{22}(/[0-5])?|"
      "convite/[A-Za-z0-9_-]{22})$");
  return RE2::FullMatch(re2::StringPiece(sub.data(), sub.size()), aceito);
}

void areaColegaRotas(Roteador& r) {
  r.registrar("/encaminhar/area-estado", areaEstado);
  r.registrar(std::string(prefixo), area);
}
