/*
 * HTTP handlers through which the page creates, updates, lists and retires referral cards, shows
 * received referrals and their images, and marks them concluded. Handlers decode the request,
 * leave storage and service work to the enc* functions, and answer in JSON, or with raw bytes or
 * plain text for images. Concluding and deactivating mark the record first and then wake the poll.
 * The second half serves the WhatsApp queue: encPreencherGanchos puts card and patient lookups
 * into that module's slots, so the queue reaches them through function objects. The card file and
 * the patient database have separate locks, encTrava and the database's own trava.
 */
#include "links/encaminhar_rotas.hpp"

#include <mutex>
#include <regex>

#include "base/arquivo.hpp"
#include "base/http.hpp"
#include "base/resposta.hpp"
#include "cloud/conta.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/nuvem.hpp"
#include "data/dados.hpp"
#include "links/enc_convite.hpp"
#include "links/enc_rotas_apoio.hpp"
#include "links/encaminhar.hpp"
#include "links/encaminhar_verificar.hpp"
#include "network/papel_local.hpp"
#include "base/telefone.hpp"
#include "whatsapp/whatsapp_ler.hpp"
#include "whatsapp/whatsapp_lgpd.hpp"

namespace {
void textoPlano(Resposta& r, int status, const std::string& t) {
  r.status = status;
  r.set_content(t + "\n", "text/plain; charset=utf-8");
}

// errServico gives 400 with its text; anything else 503.
void erroCartao(Resposta& r, const Erro& e) {
  if (const errServico* s = erroComo<errServico>(e)) return jsonResp(r, 400, json{{"erro", s->mensagem}});
  jsonResp(r, 503, json{{"erro", cnTextoErro(e)}});
}

// Decoded body shared by criar and atualizar; a missing or null "clinica" stays an empty object.
struct PedidoCartao {
  std::string id, colega, tel, cro, dentista;
  bool avisar = false;
  json clinica = json::object();
};
std::optional<PedidoCartao> pedidoCartao(Pedido& p) {
  // 512 << 10 is 524288 bytes, which leaves room for a clinic logo sent as data text.
  auto j = encCorpo(p, 512u << 10);
  PedidoCartao c;
  if (!j || !j->is_object() || !membro(*j, "id", c.id) || !membro(*j, "colega", c.colega) ||
      !membro(*j, "tel", c.tel) || !membro(*j, "cro", c.cro) || !membro(*j, "dentista", c.dentista) ||
      !membro(*j, "avisar", c.avisar))
    return std::nullopt;
  if (auto it = j->find("clinica"); it != j->end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    c.clinica = *it;
  }
  // encTexto collapses white space, so a name of blanks alone is refused here. The shortened text
  // serves just this test: c.colega goes on as it was received.
  if (encTexto(c.colega, 80).empty()) return std::nullopt;
  return c;
}

// The id in the body plays no part here; the answer carries the id of the card that encCriar
// returns.
void criar(Pedido& p, Resposta& r) {
  auto c = pedidoCartao(p);
  if (!c) return jsonResp(r, 400, json{{"erro", "informe o nome do colega"}});
  auto feito = encCriar(c->colega, c->tel, c->cro, c->avisar, c->clinica, c->dentista);
  if (!feito) return erroCartao(r, feito.error());
  jsonResp(r, 200, ojson{{"id", encTxt(feito->first, "id")}, {"link", feito->second}});
}

void atualizar(Pedido& p, Resposta& r) {
  auto c = pedidoCartao(p);
  if (!c || !encIdValido(c->id)) return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  if (auto e = encAtualizar(c->id, c->colega, c->tel, c->cro, c->avisar, c->clinica, c->dentista); !e)
    return erroCartao(r, e.error());
  jsonResp(r, 200, json{{"ok", true}});
}

void estado(Pedido&, Resposta& r) {
  EncArquivo a;
  {
    // The lock covers just the file read; the answer is then built from the copy, so card writers
    // do not wait for it.
    std::lock_guard g(encTrava);
    a = encLer();
  }
  ojson links = ojson::array(), recebidos = ojson::array();
  for (const ojson& c : a.links) {
    const std::string e = encTxt(c, "estado");
    // Deactivated cards leave the list, while a card in another state stays visible with its
    // "estado".
    if (e == "desativado") continue;
    ojson x;
    for (const char* k : {"id", "colega", "tel", "cro"}) x[k] = encTxt(c, k);
    x["avisar"] = c.value("avisar", false);
    x["criado"] = encTxt(c, "criado");
    x["estado"] = e;
    x["n"] = c.value("n", 0);
    x["ultimo"] = encTxt(c, "ultimo");
    // The link holds the card's key, so it is rebuilt on request for active cards; it is an empty
    // text when the key does not open on this computer.
    if (e == "ativo") x["link"] = encLink(c);
    for (const char* k : {"aceite", "aceiteFim"})
      if (c.contains(k)) x[k] = c[k];
    if (std::string cv = encTxt(c, "convite"); !cv.empty()) x["convite"] = cv;
    if (c.value("cabVelho", false)) x["cabVelho"] = true;
    if (c.contains("aceitePend")) x["aceitePend"] = c["aceitePend"];
    if (auto d = c.find("decisoes"); d != c.end() && d->is_array() && !d->empty()) {
      ojson ultimas = ojson::array();
      // Sends the last five decisions, oldest first: with 7 stored, i starts at 2 and runs to 6.
      // The size test comes before the subtraction because size_t would wrap around with fewer
      // than five.
      for (size_t i = d->size() > 5 ? d->size() - 5 : 0; i < d->size(); ++i) ultimas.push_back((*d)[i]);
      x["decisoes"] = ultimas;
    }
    links.push_back(x);
  }
  for (const ojson& rec : a.recebidos) {
    if (encTxt(rec, "estado") != "novo") continue;
    std::string colega;
    // Searches a.links rather than the filtered list, so a referral still shows the colleague's
    // name after its card was deactivated. Without a matching card the name stays empty.
    for (const ojson& c : a.links)
      if (encTxt(c, "id") == encTxt(rec, "link")) {
        colega = encTxt(c, "colega");
        break;
      }
    recebidos.push_back({{"id", encTxt(rec, "id")},
                         {"link", encTxt(rec, "link")},
                         {"colega", colega},
                         {"codigo", encTxt(rec, "codigo")},
                         {"recebido", encTxt(rec, "recebido")},
                         {"dados", rec.contains("dados") ? rec["dados"] : ojson()},
                         {"imagens", rec.contains("imagens") ? rec["imagens"] : ojson()}});
  }
  // Gets the unfiltered cards, deactivated ones included; an empty result goes out as null.
  auto avisos = encAvisos(a.links);
  jsonResp(r, 200, ojson{{"conta", !formToken().empty()},
                         {"links", links},
                         {"recebidos", recebidos},
                         {"avisos", avisos.empty() ? ojson() : ojson(avisos)}});
}

void imagem(Pedido& p, Resposta& r) {
  // The name is joined to a disk path below, so the pattern admits names like "img0.jpg" and
  // leaves no room for a slash or "..". Static, so the expression is compiled once.
  static const std::regex nome("^img[0-3]\\.(jpg|png|webp)$");
  const std::string id = p.parametro("id"), arq = p.parametro("arq");
  if (!encIdValido(id) || !std::regex_match(arq, nome)) return textoPlano(r, 400, "pedido inválido");
  std::string pasta = pastaEncaminhar();
  auto bytes = pasta.empty() ? Resultado<std::string>(falha("sem pasta")) : lerArquivo(pasta + "/" + id + "/" + arq);
  if (!bytes) return textoPlano(r, 404, "não encontrada");
  r.status = 200;
  // Keeps the browser from storing a patient's image in its cache.
  r.set_header("Cache-Control", "no-store");
  r.set_content(std::move(*bytes), encTipoDosBytes(*bytes));
}

// A failed check also answers 200; the page must read "ok" to tell the outcomes apart.
void verificar(Pedido&, Resposta& r) {
  if (auto e = encVerificar(); !e) return jsonResp(r, 200, json{{"ok", false}, {"erro", cnTextoErro(e.error())}});
  jsonResp(r, 200, json{{"ok", true}});
}

// {"id"} through 4096 bytes; a body that does not decode leaves it empty.
std::string idDoCorpo(Pedido& p) {
  std::string id;
  if (auto j = encCorpo(p, 4096); !j || !membro(*j, "id", id)) id.clear();
  return id;
}

void concluir(Pedido& p, Resposta& r) {
  std::string id = idDoCorpo(p);
  // Must come before encMarcar: reception gets 403 and the referral stays as it was, so its images
  // remain for the dentist to file.
  if (papelDoPedido(p) == "recepcao" && encTemImagens(id))
    return jsonResp(r, 403, json{{"erro",
                                  "O encaminhamento tem radiografia: ele fica no Início para o dentista guardar no "
                                  "prontuário."},
                                 {"codigo", "so-clinica"}});
  encMarcar(id, "apagar");
  // Wakes the poll after the mark is made, so the round it starts can already find the change.
  encAcordar.acordar();
  jsonResp(r, 200, json{{"ok", true}});
}

void desativar(Pedido& p, Resposta& r) {
  encMarcar(idDoCorpo(p), "desativar");
  encAcordar.acordar();
  jsonResp(r, 200, json{{"ok", true}});
}
}  // namespace

void encaminharRotas(Roteador& r) {
  encIniciarLaco();
  encRegistrarRotas(r);
}

void encRegistrarRotas(Roteador& r) {
  encConviteRotas(r);
  r.registrar("/encaminhar/criar", soPost(criar));
  r.registrar("/encaminhar/atualizar", soPost(atualizar));
  r.registrar("/encaminhar/estado", estado);
  r.registrar("/encaminhar/imagem", imagem);
  r.registrar("/encaminhar/verificar", soPost(verificar));
  r.registrar("/encaminhar/concluir", soPost(concluir));
  r.registrar("/encaminhar/desativar", soPost(desativar));
}

// Gives nothing when the id is empty, the database does not load, or the record is absent or
// malformed. The database lock is held from loading until the record is parsed.
std::optional<waEncPaciente> wfEncPaciente(const std::string& pid) {
  if (pid.empty()) return std::nullopt;
  auto b = bancoAberto();
  std::lock_guard g(b->trava);
  if (!bancoCarregar(*b)) return std::nullopt;
  auto ps = b->colecoes.find("patients");
  if (ps == b->colecoes.end()) return std::nullopt;
  auto it = ps->second.find(pid);
  if (it == ps->second.end()) return std::nullopt;
  auto j = waLerReg(it->second);
  if (!j || !j->is_object()) return std::nullopt;
  waEncPaciente r;
  if (!membro(*j, "encTel", r.encTel)) return std::nullopt;
  if (auto q = j->find("encQR"); q != j->end() && !q->is_null()) {
    if (!q->is_object()) return std::nullopt;
    // Rebuilds the object with just these two members, so anything else in the stored "encQR" does
    // not reach the queue.
    json qr = json::object();
    std::string colegaTel;
    bool avisar = false;
    if (!membro(*q, "colegaTel", colegaTel) || !membro(*q, "avisar", avisar)) return std::nullopt;
    qr["colegaTel"] = colegaTel;
    qr["avisar"] = avisar;
    r.encQR = qr;
  }
  return r;
}

std::string wfEncDoCartao(json& item, const json& cartao, const std::string& nome) {
  auto texto = [](const json& j, const char* k) {
    return j.is_object() && j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string();
  };
  std::string digitos = telDigitos(texto(cartao, "tel"));
  // Up to 11 digits counts as a national number and gets country code 55: 11 digits become 13, 10
  // become 12. A 9-digit number reaches just 11 and is refused below, as is an empty one.
  if (!digitos.empty() && digitos.size() <= 11) digitos = "55" + digitos;
  if (digitos.size() < 12)
    return "o cartão de encaminhamento do colega está sem o WhatsApp (Configurações → Encaminhamentos)";
  // From here on item is changed even if the number check at the end returns a refusal.
  item["para"] = digitos;
  if (auto ps = item.find("params"); ps != item.end() && ps->is_array() && !ps->empty()) {
    json novos = *ps;
    novos[0] = nome;
    // params[0] takes the given name; for this type params[2] is also passed through encNomeAviso,
    // which needs at least three entries.
    if (texto(item, "tipo") == "encaminhamento_recebido" && novos.size() > 2 && novos[2].is_string())
      novos[2] = encNomeAviso(novos[2].get<std::string>());
    item["params"] = novos;
  }
  auto b = bancoAberto();
  std::lock_guard g(b->trava);
  if (!bancoCarregar(*b)) return "";
  return waNumSemAutoTrava(*b, digitos);
}

void encPreencherGanchos() {
  // The cards are ojson and the slots take json, so each value is written as text and parsed
  // again; the file's member order is lost on the way.
  auto json_ = [](const ojson& o) { return json::parse(jsonCompacto(o)); };
  encGancho::encLer = [json_] {
    std::vector<json> r;
    for (const ojson& c : encLer().links) r.push_back(json_(c));
    return r;
  };
  // Captured by value, like json_, because the slots outlive this function's locals.
  auto opcional = [json_](std::optional<ojson> o) { return o ? std::optional<json>(json_(*o)) : std::nullopt; };
  encGancho::encCartaoAceito = [opcional](std::string_view t) { return opcional(encCartaoAceito(t)); };
  encGancho::encCartaoDoEnvio = [opcional](std::string_view t) { return opcional(encCartaoDoEnvio(t)); };
  encGancho::encCartaoDoTel = [opcional](std::string_view t) { return opcional(encCartaoDoTel(t)); };
  encGancho::encAceiteDesfazer = encAceiteDesfazer;
  encGancho::encNomeAviso = encNomeAviso;
  encGancho::wfEncPaciente = wfEncPaciente;
  encGancho::wfEncDoCartao = wfEncDoCartao;
}
