/*
 * Serves the page's requests to issue, query, print, cancel and test notes. Each handler takes the
 * NFS-e lock and asks for the cached context, most of them through comContexto, and then works on
 * that context's client and ledger until the reply is written. The lock therefore covers the calls
 * to the service too, and a second request waits for the first. Once a request is well formed,
 * failures of single notes come back inside a 200 reply, so the page must read each status.
 */
#include "nfse/rotas.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/resposta.hpp"
#include "base/base64.hpp"
#include "nfse/cancelamento.hpp"
#include "nfse/corpo_pedido.hpp"
#include "nfse/emissao.hpp"
#include "nfse/rotas_config.hpp"

namespace {

// A note as the page sends it; false when a member has another type.
bool notaDe(const json& j, nfseNota& n) {
  // The reads fill n one by one, so after a false return n may be partly filled and must not be
  // used.
  if (!j.is_object()) return false;
  json tomador;
  bool ok = membroSemCaixa(j, "ref", n.ref) && membroSemCaixa(j, "valor", n.valor) &&
            membroSemCaixa(j, "data", n.data) && membroSemCaixa(j, "descricao", n.descricao) &&
            membroSemCaixa(j, "tomador", tomador) && membroSemCaixa(j, "canceladas", n.canceladas);
  // The taker is fetched as raw JSON so its shape can be checked before its own members are read.
  if (!ok || !(tomador.is_null() || tomador.is_object())) return false;
  return membroSemCaixa(tomador, "documento", n.tomador.documento) && membroSemCaixa(tomador, "nome", n.tomador.nome) &&
         membroSemCaixa(tomador, "email", n.tomador.email);
}

// POST only, under the lock, with the context; its error is the reply.
void comContexto(Pedido& p, Resposta& r, const std::function<void(nfseCtx&)>& corpo) {
  // The method is checked before the lock, so a wrong one is refused without waiting for a running
  // issue.
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  std::lock_guard g(nfseTrava());
  auto ctx = contextoNFSe();
  if (!ctx) return jsonResp(r, 400, json{{"erro", ctx.error().msg}});
  // The local shared_ptr keeps the context alive for as long as corpo runs.
  corpo(**ctx);
}

// Missing or bad settings are an ordinary answer here: 200 with "pronto" false and "configurar"
// true, where the other routes reply 400.
void rotaStatus(Pedido&, Resposta& r) {
  std::lock_guard g(nfseTrava());
  auto ctx = contextoNFSe();
  if (!ctx)
    return jsonResp(r, 200, nlohmann::ordered_json{{"pronto", false}, {"mensagem", ctx.error().msg}, {"configurar", true}});
  jsonResp(r, 200, statusNFSe((*ctx)->cfg, (*ctx)->cert, (*ctx)->estado));
}

void rotaEmitir(Pedido& p, Resposta& r) {
  comContexto(p, r, [&](nfseCtx& c) {
    auto corpo = corpoNFSe(p, r);
    if (!corpo) return;
    json lista;
    // A batch holds 1 to 200 notes; an empty list is refused like a malformed one.
    if (!membroSemCaixa(*corpo, "notas", lista) || !lista.is_array() || lista.empty() || lista.size() > 200)
      return pedidoInvalido(r);
    // The whole batch is parsed before the first note is issued. If the fifth of ten is malformed,
    // the request is refused with none sent.
    std::vector<nfseNota> notas(lista.size());
    for (size_t i = 0; i < lista.size(); ++i)
      if (!notaDe(lista[i], notas[i])) return pedidoInvalido(r);
    // The context outlives the request, so a certificate failure left by an earlier batch would
    // otherwise block this one.
    c.falhaCert.reset();
    nlohmann::ordered_json resultados = nlohmann::ordered_json::array();
    for (const auto& n : notas) {
      resNota x;
      // Once a note sets falhaCert, the rest are answered without being sent: if the third of five
      // sets it, the fourth and fifth get "erro" with that message. The results keep the order of
      // the request.
      if (c.falhaCert) {
        x.ref = n.ref;
        x.status = "erro";
        x.mensagem = "Não enviada: " + c.falhaCert->msg;
      } else {
        x = c.emitirUma(n);
      }
      // never the taker's document, name or e-mail
      auto reg = c.estado.emissoes.find(x.ref);
      // The record is looked up after the issue, when the number is known; "-" stands for a
      // payment with no record or no number.
      std::string nDPS = reg != c.estado.emissoes.end() && reg->contains("nDPS") ? reg->at("nDPS").dump() : "-";
      logar("nfse: {} ref={} nDPS={} chave={}", x.status, x.ref, nDPS, x.chave.empty() ? "-" : x.chave);
      resultados.push_back(x);
    }
    jsonResp(r, 200, nlohmann::ordered_json{{"ambiente", c.cfg.ambiente}, {"resultados", resultados}});
  });
}

void rotaConsultar(Pedido& p, Resposta& r) {
  comContexto(p, r, [&](nfseCtx& c) {
    auto corpo = corpoNFSe(p, r);
    if (!corpo) return;
    std::vector<std::string> refs;
    if (!corpo->is_object() || !membroSemCaixa(*corpo, "refs", refs)) return pedidoInvalido(r);
    jsonResp(r, 200, nlohmann::ordered_json{{"ambiente", c.cfg.ambiente}, {"emissoes", consultarRefs(c.estado, refs)}});
  });
}

void rotaDanfse(Pedido& p, Resposta& r) {
  comContexto(p, r, [&](nfseCtx& c) {
    auto texto = p.corpo(limiteCorpoNFSe);
    auto corpo = texto ? jsonDecodificar(*texto) : std::nullopt;
    std::string dada, chave;
    if (!corpo || !corpo->is_object() || !membroSemCaixa(*corpo, "chave", dada))
      return jsonResp(r, 400, json{{"erro", "chave inválida"}});
    // Separators are dropped before counting, so a key typed in groups with spaces or dots is
    // accepted as long as exactly 50 digits remain. The service gets the digits; the reply repeats
    // the key as it was sent.
    for (char ch : dada)
      if (ch >= '0' && ch <= '9') chave += ch;
    if (chave.size() != 50) return jsonResp(r, 400, json{{"erro", "chave inválida"}});
    auto pdf = c.cliente.danfse(chave);
    // 502 tells a failure to get the PDF from the service apart from a bad request, which is 400.
    if (!pdf) return jsonResp(r, 502, json{{"erro", pdf.error().msg}});
    jsonResp(r, 200, nlohmann::ordered_json{
                         {"chave", dada}, {"arquivo", "NFS-e " + dada + ".pdf"}, {"pdfBase64", base64Codificar(*pdf)}});
  });
}

void rotaCancelar(Pedido& p, Resposta& r) {
  comContexto(p, r, [&](nfseCtx& c) {
    auto corpo = corpoNFSe(p, r);
    if (!corpo) return;
    std::string chave, motivo;
    long long codigo = 0;
    if (!corpo->is_object() || !membroSemCaixa(*corpo, "chave", chave) || !membroSemCaixa(*corpo, "codigo", codigo) ||
        !membroSemCaixa(*corpo, "motivo", motivo))
      return pedidoInvalido(r);
    auto res = cancelarNota(c.cfg, c.cert, c.cliente, c.estado, chave, codigo, motivo);
    logar("nfse: cancelamento {} chave={}", res.value("status", ""), res.value("chave", "-"));
    // The outcome travels in the result's "status"; the HTTP code is 200 even when the note was
    // not cancelled.
    jsonResp(r, 200, res);
  });
}

// A connection test of the certificate that issues nothing: the key of a DPS number never used.
void rotaDiagnostico(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  std::lock_guard g(nfseTrava());
  auto ctx = contextoNFSe();
  std::optional<SefinDeTeste> teste;
  if (!ctx) {
    // the certificate can be tried before the tax fields are filled in
    if (!ctx.error().msg.starts_with("Configuração da nota fiscal incompleta"))
      return jsonResp(r, 400, json{{"erro", ctx.error().msg}});
    auto t = sefinParaTeste();
    if (!t) return jsonResp(r, 400, json{{"erro", t.error().msg}});
    teste = std::move(*t);
  }
  // Both references point into locals of this function, ctx or teste, which live until the reply
  // is written. teste is filled whenever ctx failed and the code got this far.
  const nfseCfg& cfg = ctx ? (*ctx)->cfg : teste->cfg;
  const sefin& cliente = ctx ? (*ctx)->cliente : teste->cliente;
  // Only whether the lookup succeeds matters; the value it returns is not used.
  auto k = cliente.chavePorDPS(idDPS(cfg, 999999999999999LL));
  if (!k) return jsonResp(r, 200, nlohmann::ordered_json{{"ok", false}, {"mensagem", k.error().msg}});
  jsonResp(r, 200, nlohmann::ordered_json{{"ok", true}, {"mensagem", "A Sefin Nacional aceitou o certificado."}});
}

}  // namespace

void nfseRotas(Roteador& r) {
  r.registrar("/nfse/status", rotaStatus);
  r.registrar("/nfse/emitir", rotaEmitir);
  r.registrar("/nfse/consultar", rotaConsultar);
  r.registrar("/nfse/danfse", rotaDanfse);
  r.registrar("/nfse/cancelar", rotaCancelar);
  r.registrar("/nfse/diagnostico", rotaDiagnostico);
  nfseRotasConfig(r);
}
