#include "nfse/rotas.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/resposta.hpp"
#include "base/base64.hpp"
#include "nfse/cancelamento.hpp"
#include "nfse/emissao.hpp"

namespace {

constexpr size_t limiteCorpo = 4u << 20;

void invalido(Resposta& r) { jsonResp(r, 400, json{{"erro", "pedido inválido"}}); }

// The body as JSON, at most 4 MiB; a body that does not decode (a cut one too) is answered here.
std::optional<json> lerCorpo(Pedido& p, Resposta& r) {
  auto c = p.corpo(limiteCorpo);
  std::optional<json> v;
  if (c) v = jsonDecodificar(*c);
  if (!v) invalido(r);
  return v;
}

// A note as the page sends it; false when a member has another type.
bool notaDe(const json& j, nfseNota& n) {
  if (!j.is_object()) return false;
  json tomador;
  bool ok = membroSemCaixa(j, "ref", n.ref) && membroSemCaixa(j, "valor", n.valor) &&
            membroSemCaixa(j, "data", n.data) && membroSemCaixa(j, "descricao", n.descricao) &&
            membroSemCaixa(j, "tomador", tomador) && membroSemCaixa(j, "canceladas", n.canceladas);
  if (!ok || !(tomador.is_null() || tomador.is_object())) return false;
  return membroSemCaixa(tomador, "documento", n.tomador.documento) && membroSemCaixa(tomador, "nome", n.tomador.nome) &&
         membroSemCaixa(tomador, "email", n.tomador.email);
}

// POST only, under the lock, with the context; its error is the reply.
void comContexto(Pedido& p, Resposta& r, const std::function<void(nfseCtx&)>& corpo) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  std::lock_guard g(nfseTrava());
  auto ctx = contextoNFSe();
  if (!ctx) return jsonResp(r, 400, json{{"erro", ctx.error().msg}});
  corpo(**ctx);
}

void rotaStatus(Pedido&, Resposta& r) {
  std::lock_guard g(nfseTrava());
  auto ctx = contextoNFSe();
  if (!ctx)
    return jsonResp(r, 200, nlohmann::ordered_json{{"pronto", false}, {"mensagem", ctx.error().msg}, {"configurar", true}});
  jsonResp(r, 200, statusNFSe((*ctx)->cfg, (*ctx)->cert, (*ctx)->estado));
}

void rotaEmitir(Pedido& p, Resposta& r) {
  comContexto(p, r, [&](nfseCtx& c) {
    auto corpo = lerCorpo(p, r);
    if (!corpo) return;
    json lista;
    if (!membroSemCaixa(*corpo, "notas", lista) || !lista.is_array() || lista.empty() || lista.size() > 200)
      return invalido(r);
    std::vector<nfseNota> notas(lista.size());
    for (size_t i = 0; i < lista.size(); ++i)
      if (!notaDe(lista[i], notas[i])) return invalido(r);
    c.falhaCert.reset();
    nlohmann::ordered_json resultados = nlohmann::ordered_json::array();
    for (const auto& n : notas) {
      resNota x;
      if (c.falhaCert) {
        x.ref = n.ref;
        x.status = "erro";
        x.mensagem = "Não enviada: " + c.falhaCert->msg;
      } else {
        x = c.emitirUma(n);
      }
      // never the taker's document, name or e-mail
      auto reg = c.estado.emissoes.find(x.ref);
      std::string nDPS = reg != c.estado.emissoes.end() && reg->contains("nDPS") ? reg->at("nDPS").dump() : "-";
      logar("nfse: {} ref={} nDPS={} chave={}", x.status, x.ref, nDPS, x.chave.empty() ? "-" : x.chave);
      resultados.push_back(x);
    }
    jsonResp(r, 200, nlohmann::ordered_json{{"ambiente", c.cfg.ambiente}, {"resultados", resultados}});
  });
}

void rotaConsultar(Pedido& p, Resposta& r) {
  comContexto(p, r, [&](nfseCtx& c) {
    auto corpo = lerCorpo(p, r);
    if (!corpo) return;
    std::vector<std::string> refs;
    if (!corpo->is_object() || !membroSemCaixa(*corpo, "refs", refs)) return invalido(r);
    jsonResp(r, 200, nlohmann::ordered_json{{"ambiente", c.cfg.ambiente}, {"emissoes", consultarRefs(c.estado, refs)}});
  });
}

void rotaDanfse(Pedido& p, Resposta& r) {
  comContexto(p, r, [&](nfseCtx& c) {
    auto texto = p.corpo(limiteCorpo);
    auto corpo = texto ? jsonDecodificar(*texto) : std::nullopt;
    std::string dada, chave;
    if (!corpo || !corpo->is_object() || !membroSemCaixa(*corpo, "chave", dada))
      return jsonResp(r, 400, json{{"erro", "chave inválida"}});
    for (char ch : dada)
      if (ch >= '0' && ch <= '9') chave += ch;
    if (chave.size() != 50) return jsonResp(r, 400, json{{"erro", "chave inválida"}});
    auto pdf = c.cliente.danfse(chave);
    if (!pdf) return jsonResp(r, 502, json{{"erro", pdf.error().msg}});
    jsonResp(r, 200, nlohmann::ordered_json{
                         {"chave", dada}, {"arquivo", "NFS-e " + dada + ".pdf"}, {"pdfBase64", base64Codificar(*pdf)}});
  });
}

void rotaCancelar(Pedido& p, Resposta& r) {
  comContexto(p, r, [&](nfseCtx& c) {
    auto corpo = lerCorpo(p, r);
    if (!corpo) return;
    std::string chave, motivo;
    long long codigo = 0;
    if (!corpo->is_object() || !membroSemCaixa(*corpo, "chave", chave) || !membroSemCaixa(*corpo, "codigo", codigo) ||
        !membroSemCaixa(*corpo, "motivo", motivo))
      return invalido(r);
    auto res = cancelarNota(c.cfg, c.cert, c.cliente, c.estado, chave, codigo, motivo);
    logar("nfse: cancelamento {} chave={}", res.value("status", ""), res.value("chave", "-"));
    jsonResp(r, 200, res);
  });
}

}  // namespace

void nfseRotas(Roteador& r) {
  r.registrar("/nfse/status", rotaStatus);
  r.registrar("/nfse/emitir", rotaEmitir);
  r.registrar("/nfse/consultar", rotaConsultar);
  r.registrar("/nfse/danfse", rotaDanfse);
  r.registrar("/nfse/cancelar", rotaCancelar);
}
