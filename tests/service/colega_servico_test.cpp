// Counter-referral reports and the colleague area at tavik-nuvem: sealed reports kept for their
// days and read by the colleague's page, link-up requests from a report, a card or an invitation,
// acceptance, sealed items in parts, and what another clinic or an unaccepted link-up cannot see.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.hpp"
#include "tests/apoio/nuvem.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// These ids are 22 characters long; the tests drop the first character to get one that is refused
// with 400.
const std::string rel = "RelatorioDoColega00001";
const std::string cartao = "CartaoDoColega00000001";
const std::string convite = "ConviteDoColega0000001";
const std::string lig = "LigacaoDoColega0000001";
const std::string indice = "IndiceDaArea0000000001";
const std::string item = "ItemDaArea000000000001";

std::string selado(char versao, size_t n) {
  std::string s(n, 'x');
  for (size_t i = 1; i < n; ++i) s[i] = char(i * 37);
  s[0] = versao;
  return s;
}

// Two accounts stand for two clinics, so tests can check what one sees of the other's data.
// Requests with an empty token play the colleague, who has no account.
struct Colega : testing::Test {
  apoio::Nuvem n;
  std::string ana, bia;
  void SetUp() override {
    ASSERT_FALSE(n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana").empty());
    ASSERT_FALSE(n.criarConta("bia@exemplo.com", "Bia Souza", "senha-da-bia").empty());
    ASSERT_TRUE(n.iniciar());
    ana = entrar("ana@exemplo.com", "senha-da-ana", "instalacao-colega-ana");
    bia = entrar("bia@exemplo.com", "senha-da-bia", "instalacao-colega-bia");
    ASSERT_FALSE(ana.empty());
    ASSERT_FALSE(bia.empty());
    // Fixes the service's clock; the expiry dates expected in the tests are counted from this
    // moment.
    relogio("2026-03-10T12:00:00Z");
  }
  std::string entrar(const std::string& usuario, const std::string& senha, const std::string& inst) {
    json c = {{"usuario", usuario}, {"senha", senha}, {"aparelho", "Sala"}, {"instalacao", inst}};
    auto r = n.cliente().Post("/api/conta/entrar", c.dump(), "application/json");
    // A failed login gives an empty string, which SetUp stops on.
    return r && r->status == 200 ? json::parse(r->body)["token"].get<std::string>() : "";
  }
  void relogio(const std::string& agora) {
    auto r = n.cliente().Post("/teste/relogio", json{{"agora", agora}}.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200);
  }
  // status and body; token empty: the colleague's page, without an account
  std::pair<int, std::string> chamar(const std::string& metodo, const std::string& caminho, const std::string& token,
                                     const std::string& corpo = "", const std::string& tipo = "application/json") {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    auto c = n.cliente();
    httplib::Result r = metodo == "GET"      ? c.Get(caminho, h)
                        : metodo == "DELETE" ? c.Delete(caminho, h)
                        : metodo == "PUT"    ? c.Put(caminho, h, corpo, tipo)
                                             : c.Post(caminho, h, corpo, tipo);
    // Status 0 stands for no HTTP answer and matches none of the expected codes.
    if (!r) return {0, ""};
    return {r->status, r->body};
  }
  static json js(const std::string& t) { return json::parse(t, nullptr, false); }
  // The days are passed as text so that tests can also send "x" or nothing at all.
  int subir(const std::string& id, const std::string& dias, const std::string& corpo, const std::string& token) {
    return chamar("PUT", "/api/contrarref/" + id + "?dias=" + dias, token, corpo, "application/octet-stream").first;
  }
  // Asks for link-up l as the colleague, without a token. origem names the kind of source and ref
  // its id: "r" a report, "e" a card, "c" an invitation. The clinic that owns the source receives
  // the request. The default pedido is a valid one of 60 bytes.
  int pedir(const std::string& l, const std::string& origem, const std::string& ref,
            const std::string& pedido = base64Codificar(selado(1, 60))) {
    return chamar("POST", "/api/colega/ligacao/" + l + "/pedido", "",
                  json{{"origem", origem}, {"ref", ref}, {"pedido", pedido}}.dump())
        .first;
  }
  json ligacoes(const std::string& token) { return js(chamar("GET", "/api/colega-clinica/ligacoes", token).second)["ligacoes"]; }
  // Sends part k, counted from 0. partes and tam describe the whole item, not this part, and go
  // along with each part, so the service can tell when the item is complete.
  int parte(const std::string& token, const std::string& it, int k, const std::string& bytes, int partes, size_t tam,
            const std::string& tipo = "") {
    std::string q = "?partes=" + std::to_string(partes) + "&tam=" + std::to_string(tam) + (tipo.empty() ? "" : "&tipo=" + tipo);
    return chamar("PUT", "/api/colega-clinica/item/" + lig + "/" + it + "/" + std::to_string(k) + q, token, bytes,
                  "application/octet-stream")
        .first;
  }
};

TEST_F(Colega, RelatorioGuardadoPelosSeusDias) {
  struct Caso {
    std::string dias;
    int status;
    std::string expira;
  };
  // Zero days means the default of 30: 10 March plus 30 days is 9 April. The accepted range ends
  // at 60, which gives 9 May.
  const std::vector<Caso> casos = {
      {"0", 200, "2026-04-09T12:00:00Z"}, {"1", 200, "2026-03-11T12:00:00Z"}, {"60", 200, "2026-05-09T12:00:00Z"},
      {"61", 400, ""},  {"-1", 400, ""},  {"x", 400, ""},  {"", 400, ""},
  };
  for (const Caso& k : casos) {
    // The same account uploads to the same id again and again; each accepted upload replaces the
    // last and counts its days anew.
    auto [st, corpo] = chamar("PUT", "/api/contrarref/" + rel + "?dias=" + k.dias, ana, selado(2, 29), "application/octet-stream");
    EXPECT_EQ(st, k.status) << k.dias << " " << corpo;
    if (k.status == 200) {
      EXPECT_EQ(js(corpo)["criado"], "2026-03-10T12:00:00Z");
      EXPECT_EQ(js(corpo)["expira"], k.expira) << k.dias;
    }
  }
  // 29 bytes, the size used in the cases above, is the smallest accepted, so 28 fails. Versions 1
  // and 2 are valid for a report; 0 and 3 are not.
  EXPECT_EQ(subir(rel, "7", selado(2, 28), ana), 400);
  EXPECT_EQ(subir(rel, "7", selado(3, 40), ana), 400);
  EXPECT_EQ(subir(rel, "7", selado(0, 40), ana), 400);
  // One byte over 9 MiB, 9,437,185 bytes, is answered as too large (413) rather than malformed
  // (400).
  EXPECT_EQ(subir(rel, "7", selado(1, (9u << 20) + 1), ana), 413);
  EXPECT_EQ(subir(rel.substr(1), "7", selado(1, 40), ana), 400);
  EXPECT_EQ(subir(rel, "7", selado(1, 40), ""), 401);
  EXPECT_EQ(subir(rel, "7", selado(1, 40), bia), 409) << "another account took the id";

  const std::string bytes = selado(1, 5000);
  ASSERT_EQ(subir(rel, "7", bytes, ana), 200);
  auto lido = chamar("GET", "/api/r/" + rel, "");
  EXPECT_EQ(lido.first, 200);
  // The bytes must come back unchanged, through a read that needs no token.
  EXPECT_EQ(lido.second, bytes);
  EXPECT_EQ(js(chamar("GET", "/api/contrarref", bia).second)["links"], json::array());
  // For another account the report doesn't exist, so the answer is 404 and the link stays, as
  // ana's list shows next.
  EXPECT_EQ(chamar("DELETE", "/api/contrarref/" + rel, bia).first, 404);
  json links = js(chamar("GET", "/api/contrarref", ana).second)["links"];
  ASSERT_EQ(links.size(), 1u);
  // Many uploads to one id still make one link, and its expiry follows the last one: 10 March plus
  // 7 days.
  EXPECT_EQ(links[0], json({{"id", rel}, {"criado", "2026-03-10T12:00:00Z"}, {"expira", "2026-03-17T12:00:00Z"}}));
  // past its days the link is closed and no longer listed
  relogio("2026-03-17T12:00:01Z");
  // The clock stands one second past the expiry.
  EXPECT_EQ(chamar("GET", "/api/r/" + rel, "").first, 404);
  EXPECT_EQ(js(chamar("GET", "/api/contrarref", ana).second)["links"], json::array());
}

TEST_F(Colega, LigacaoPedidaAceitaEPublicada) {
  ASSERT_EQ(subir(rel, "30", selado(2, 64), ana), 200);
  // the colleague asks from the report link; nothing shows before the clinic accepts
  ASSERT_EQ(pedir(lig, "r", rel), 200);
  // The link-up exists already, but to the colleague it looks unknown until it is active.
  EXPECT_EQ(chamar("GET", "/api/colega/ligacao/" + lig, "").first, 404);
  EXPECT_EQ(ligacoes(bia), json::array());
  json l = ligacoes(ana);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0]["id"], lig);
  EXPECT_EQ(l[0]["ativa"], false);
  ASSERT_EQ(l[0]["pedidos"].size(), 1u);
  EXPECT_EQ(l[0]["pedidos"][0]["origem"], "r");
  EXPECT_EQ(l[0]["pedidos"][0]["ref"], rel);
  // The clinic gets the colleague's request back byte for byte, as base64.
  EXPECT_EQ(base64Decodificar(l[0]["pedidos"][0]["pedido"].get<std::string>()), selado(1, 60));
  // another clinic reaches none of it
  EXPECT_EQ(chamar("GET", "/api/colega-clinica/ligacao/" + lig, bia).first, 404);
  EXPECT_EQ(chamar("POST", "/api/colega-clinica/ligacao/" + lig + "/ok", bia, R"({"pedidos":[],"ativa":true})").first, 404);
  EXPECT_EQ(parte(bia, item, 0, "abc", 1, 3), 404);

  // The service numbers the requests itself; the clinic accepts by naming those numbers.
  const long long pid = l[0]["pedidos"][0]["id"];
  // The inner braces around pid make a JSON array of one number. One call both settles the listed
  // requests and activates the link-up, so the list read next shows it active with nothing
  // pending.
  auto ok = chamar("POST", "/api/colega-clinica/ligacao/" + lig + "/ok", ana, json{{"pedidos", {pid}}, {"ativa", true}}.dump());
  ASSERT_EQ(ok.first, 200) << ok.second;
  l = ligacoes(ana);
  EXPECT_EQ(l[0]["ativa"], true);
  EXPECT_TRUE(l[0]["pedidos"].empty());

  // items in parts: only whole ones are shown
  const std::string a = selado(1, 3000), b = selado(1, 1000), ind = selado(1, 300);
  // The whole item is 3000 + 1000 = 4000 bytes in two parts. Sending part 0 alone leaves it
  // incomplete on purpose.
  EXPECT_EQ(parte(ana, item, 0, a, 2, a.size() + b.size()), 200);
  // Type "i" marks this item as the index, whose id the colleague then gets under "indice".
  EXPECT_EQ(parte(ana, indice, 0, ind, 1, ind.size(), "i"), 200);
  json colega = js(chamar("GET", "/api/colega/ligacao/" + lig, "").second);
  EXPECT_EQ(colega, json({{"itens", {{{"id", indice}, {"partes", 1}, {"tam", 300}}}}, {"indice", indice}}));
  // Part 0 is stored by now, yet it stays closed to the colleague while part 1 is missing.
  EXPECT_EQ(chamar("GET", "/api/colega/ligacao/" + lig + "/item/" + item + "/0", "").first, 404);
  json daConta = js(chamar("GET", "/api/colega-clinica/ligacao/" + lig, ana).second)["itens"];
  ASSERT_EQ(daConta.size(), 2u);
  // The clinic does see the unfinished item, flagged by "completo". It sits at position 1, after
  // the index, although it was sent first.
  EXPECT_EQ(daConta[1], json({{"id", item}, {"partes", 2}, {"tam", 4000}, {"completo", false}}));
  EXPECT_EQ(parte(ana, item, 1, b, 2, a.size() + b.size()), 200);
  EXPECT_EQ(js(chamar("GET", "/api/colega-clinica/ligacao/" + lig, ana).second)["itens"][1]["completo"], true);
  EXPECT_EQ(chamar("GET", "/api/colega/ligacao/" + lig + "/item/" + item + "/0", "").second, a);
  EXPECT_EQ(chamar("GET", "/api/colega/ligacao/" + lig + "/item/" + item + "/1", "").second, b);
  // Parts count from 0, so an item of two parts has no part 2.
  EXPECT_EQ(chamar("GET", "/api/colega/ligacao/" + lig + "/item/" + item + "/2", "").first, 404);

  // shapes refused: a part past "partes", more than 6 parts, a part over 8 MiB, an unknown "tipo"
  EXPECT_EQ(parte(ana, item, 2, b, 2, 4000), 400);
  EXPECT_EQ(parte(ana, item, 0, b, 7, 4000), 400);
  // The part is one byte over 8 MiB, 8,388,609 bytes, while the declared total is 9 MiB.
  EXPECT_EQ(parte(ana, item, 0, std::string((8u << 20) + 1, 'x'), 2, 9u << 20), 413);
  EXPECT_EQ(parte(ana, item, 0, b, 1, 1000, "x"), 400);

  // a deleted item goes for the colleague at once; a deleted link-up takes its bytes along
  EXPECT_EQ(chamar("DELETE", "/api/colega-clinica/item/" + lig + "/" + item, ana).first, 200);
  EXPECT_EQ(chamar("GET", "/api/colega/ligacao/" + lig + "/item/" + item + "/0", "").first, 404);
  // The index is what remains; deleting one item leaves the others in place.
  EXPECT_EQ(js(chamar("GET", "/api/colega/ligacao/" + lig, "").second)["itens"].size(), 1u);
  EXPECT_EQ(chamar("DELETE", "/api/colega-clinica/ligacao/" + lig, ana).first, 200);
  EXPECT_EQ(chamar("GET", "/api/colega/ligacao/" + lig, "").first, 404);
  EXPECT_EQ(ligacoes(ana), json::array());
  // Looks at the disk itself, since a 404 alone wouldn't show that the files are gone.
  EXPECT_FALSE(fs::exists(n.dados() + "/blobs/colega/" + lig));
}

TEST_F(Colega, PedidosDeCartaoEConvite) {
  const std::string cab = base64Codificar(selado(1, 60));
  ASSERT_EQ(chamar("PUT", "/api/encaminhar/" + cartao, bia, json{{"cabecalho", cab}}.dump()).first, 200);
  ASSERT_EQ(chamar("PUT", "/api/colega-clinica/convite/" + convite, ana, json{{"cab", "cabeçalho selado"}}.dump()).first, 200);
  // An invitation id belongs to the account that stored it first. The read below shows that the
  // refused write changed nothing.
  EXPECT_EQ(chamar("PUT", "/api/colega-clinica/convite/" + convite, bia, json{{"cab", "outro"}}.dump()).first, 409);
  EXPECT_EQ(js(chamar("GET", "/api/colega/convite/" + convite, "").second), json({{"cab", "cabeçalho selado"}}));

  struct Caso {
    std::string origem, ref, pedido;
    int status;
  };
  // The smallest accepted request, 29 bytes with version 1; the cases below fail at 28 bytes.
  const std::string bom = base64Codificar(selado(1, 29));
  // The first row is valid and each later one spoils one thing. Version 2, accepted for a report,
  // is refused here. The last two rows use an id that exists under another kind, so the 404 shows
  // that ids are looked up per origin.
  const std::vector<Caso> casos = {
      {"e", cartao, bom, 200},
      {"x", cartao, bom, 400},
      {"e", cartao.substr(1), bom, 400},
      {"e", cartao, base64Codificar(selado(1, 28)), 400},
      {"e", cartao, base64Codificar(selado(2, 40)), 400},
      {"e", cartao, "não é base64", 400},
      {"r", cartao, bom, 404},  // no report of that id
      {"e", convite, bom, 404},
  };
  const std::string outra = "LigacaoDoColega0000002";
  for (const Caso& k : casos) EXPECT_EQ(pedir(outra, k.origem, k.ref, k.pedido), k.status) << k.origem << " " << k.ref;
  ASSERT_EQ(ligacoes(bia).size(), 1u);
  // Of the eight attempts on this link-up just the first was stored; the refused ones left no
  // request.
  EXPECT_EQ(ligacoes(bia)[0]["pedidos"].size(), 1u);
  // a link-up belongs to the clinic that got it first: another clinic's invitation cannot join it
  EXPECT_EQ(pedir(outra, "c", convite), 404);
  EXPECT_EQ(ligacoes(ana), json::array());
  // The same invitation works with a fresh link-up id, so the 404 above came from the link-up
  // being bia's.
  ASSERT_EQ(pedir(lig, "c", convite), 200);
  EXPECT_EQ(ligacoes(ana).size(), 1u);
  // pending requests are bounded per link-up
  int ultimo = 0;
  // One request is already pending, so 19 of these 20 fit and the last meets the limit of 20 with
  // 429.
  for (int i = 0; i < 20; ++i) ultimo = pedir(lig, "c", convite);
  EXPECT_EQ(ultimo, 429);
  EXPECT_EQ(ligacoes(ana)[0]["pedidos"].size(), 20u);
  // an invitation lasts 31 days
  relogio("2026-04-11T12:00:01Z");
  // 31 days from 10 March end on 10 April, and the clock now stands on 11 April.
  EXPECT_EQ(chamar("GET", "/api/colega/convite/" + convite, "").first, 404);
  // A link-up id not used before keeps the limit of 20 out of play, so the refusal comes from the
  // expired invitation.
  EXPECT_EQ(pedir("LigacaoDoColega0000003", "c", convite), 404);
}
}  // namespace
