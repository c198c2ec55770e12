/*
 * Records the clinic's decision on a card's pending opt-in and hands out the link that invites a
 * colleague to opt in. Both handlers read the card file, change an active card and write it back
 * under one hold of encTrava, and answer only after the lock is released. The decision itself is
 * made on the card in memory by encAceiteDecidir, which neither locks nor writes, so its caller
 * has to do both.
 */
#include "links/enc_convite.hpp"

#include <mutex>

#include "base/http.hpp"
#include "base/resposta.hpp"
#include "base/texto.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "links/enc_rotas_apoio.hpp"
#include "links/encaminhar.hpp"
#include "base/telefone.hpp"

bool encAceiteDecidir(ojson& cartao, bool confirmar, const std::string& quem) {
  auto pend = cartao.find("aceitePend");
  if (pend == cartao.end() || !pend->is_object()) return false;
  // Copied because the changes below add and erase members of cartao, which invalidates the
  // iterator pend.
  ojson p = *pend;
  const std::string telCartao = encTxt(cartao, "tel");
  ojson d = {{"em", encAgora()}};
  if (std::string q = encTexto(quem, 80); !q.empty()) d["quem"] = q;
  d["acao"] = "recusou";
  d["tel"] = encTxt(p, "tel");
  if (!telCartao.empty()) d["antes"] = telCartao;
  if (confirmar) {
    d["acao"] = "confirmou";
    bool outraChave = chaveTel(telCartao) != chaveTel(encTxt(p, "tel"));
    // The earlier number is kept in the acceptance only when there was one and it differs by key;
    // the same number written another way leaves no "antes".
    if (!aparado(telCartao).empty() && outraChave)
      p["antes"] = telCartao;
    else
      p.erase("antes");
    // The header at the service still carries the earlier number. encAtualizar clears this mark
    // once it has uploaded one with the card's current number.
    if (outraChave) cartao["cabVelho"] = true;
    cartao["tel"] = encTxt(p, "tel");
    p["confirmado"] = d["em"];
    cartao["aceite"] = p;
    cartao.erase("aceiteFim");
  }
  cartao.erase("aceitePend");
  if (!cartao.contains("decisoes") || !cartao["decisoes"].is_array()) cartao["decisoes"] = ojson::array();
  ojson& ds = cartao["decisoes"];
  // The newest 20 decisions stay: a 21st pushes out the first.
  ds.push_back(d);
  while (ds.size() > 20) ds.erase(ds.begin());
  return true;
}

namespace {
void aceite(Pedido& p, Resposta& r) {
  auto j = encCorpo(p, 4096);
  std::string id, quem;
  bool confirmar = false;
  if (!j || !membro(*j, "id", id) || !membro(*j, "confirmar", confirmar) || !membro(*j, "quem", quem) ||
      !encIdValido(id))
    return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  bool achou = false, decidiu = false;
  Resultado<void> gravou;
  {
    std::lock_guard g(encTrava);
    EncArquivo a = encLer();
    for (ojson& c : a.links)
      if (encTxt(c, "id") == id && encTxt(c, "estado") == "ativo") {
        achou = true;
        // The call stands to the left of ||, so it runs for each matching card even after one was
        // decided.
        decidiu = encAceiteDecidir(c, confirmar, quem) || decidiu;
      }
    // When nothing was decided gravou keeps its default, which is success, so decidiu has to be
    // tested before it.
    if (decidiu) gravou = encGravar(a);
  }
  if (!achou) return jsonResp(r, 404, json{{"erro", "cartão não encontrado"}});
  if (!decidiu) return jsonResp(r, 409, json{{"erro", "não há aceite aguardando a confirmação neste cartão"}});
  if (!gravou) return jsonResp(r, 503, json{{"erro", cnTextoErro(gravou.error())}});
  if (confirmar) encAcordar.acordar();
  jsonResp(r, 200, json{{"ok", true}});
}

void convite(Pedido& p, Resposta& r) {
  auto j = encCorpo(p, 4096);
  std::string id;
  if (!j || !membro(*j, "id", id) || !encIdValido(id)) return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  std::optional<ojson> cartao;
  std::string link, quando;
  Resultado<void> gravou;
  {
    std::lock_guard g(encTrava);
    EncArquivo a = encLer();
    ojson* ultimo = nullptr;
    for (ojson& c : a.links)
      if (encTxt(c, "id") == id && encTxt(c, "estado") == "ativo") ultimo = &c;
    if (ultimo) {
      // Copied so that the colleague's name is still at hand for the 409 message, after the list
      // is gone.
      cartao = *ultimo;
      link = encLink(*ultimo);
      if (!link.empty()) {
        quando = encAgora();
        (*ultimo)["convite"] = quando;
        gravou = encGravar(a);
      }
    }
  }
  if (!cartao) return jsonResp(r, 404, json{{"erro", "cartão não encontrado"}});
  // encLink gives "" when this computer cannot open the card's key.
  if (link.empty())
    return jsonResp(r, 409, json{{"erro", "o cartão de " + encTxt(*cartao, "colega") +
                                              " foi criado em outro computador e não abre neste; abra o Tavik nesse "
                                              "computador, ou desative o cartão e crie um novo em Configurações → "
                                              "Encaminhamentos"}});
  if (!gravou) return jsonResp(r, 503, json{{"erro", cnTextoErro(gravou.error())}});
  // The query has to stand before the "#", or it would become part of the key: "/e/<id>#<key>"
  // becomes "/e/<id>?avisos=1#<key>".
  link.insert(link.find('#'), "?avisos=1");
  jsonResp(r, 200, ojson{{"ok", true}, {"link", link}, {"convite", quando}});
}
}  // namespace

void encConviteRotas(Roteador& r) {
  r.registrar("/encaminhar/aceite", soPost(aceite));
  r.registrar("/encaminhar/convite", soPost(convite));
}
