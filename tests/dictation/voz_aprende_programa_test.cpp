// "/voz/aprendidas" and "/voz/correcoes" of the real program: sightings up to the threshold,
// teaching, refusals, one active correction per phrase, the cap, the file, a failed write.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>

#include "base/json.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/data/apoio_contas.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Compared whole with the "erro" field of each 422 answer, so a change of wording in the program
// has to be made here too.
const std::string recusa =
    "Essa troca não pode ser aprendida (número, dente, dose, unidade, negação, lado ou palavras muito diferentes).";

// Signed in (as far as this computer knows) to the account "ana_1", whose folder is open.
struct VozAprendePrograma : apoio::BaseDeContas {
  apoio::Tavik t;
  std::unique_ptr<httplib::Client> cli;
  httplib::Headers h;

  void SetUp() override {
    apoio::BaseDeContas::SetUp();
    t.local = raiz;
  }
  // A test that needs a file already in place calls semear() or escrever() before this. The two
  // settings below overwrite the same names in extra, and comConta = false leaves out the sign-in,
  // so no account is open.
  void iniciar(std::map<std::string, std::string> extra = {}, bool comConta = true) {
    if (comConta) entrou("ana_1", apoio::servico);
    extra["TAVIK_NUVEM"] = apoio::servico;
    extra["XDG_CONFIG_HOME"] = raiz + "/config";
    ASSERT_TRUE(t.iniciar(extra)) << t.log();
    cli = std::make_unique<httplib::Client>(apoio::cliente("127.0.0.1", t.porta));
    h = {{"X-Tavik", t.segredo()}};
  }
  std::string arquivo() const { return em("Contas/ana_1/voz-aprendidas.json"); }
  void semear(const std::string& texto) const { escrever("Contas/ana_1/voz-aprendidas.json", texto); }
  httplib::Result post(const std::string& corpo) { return cli->Post("/voz/aprendidas", h, corpo, "application/json"); }
  // Sends one action and checks its HTTP status. Without an answer it returns a null value, so the
  // caller's comparison fails instead of reading a missing response. The parse does not throw on a
  // body that is not JSON.
  json aprender(const std::string& acao, const std::string& de, const std::string& para, int status = 200) {
    auto r = post(json{{"acao", acao}, {"de", de}, {"para", para}}.dump());
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, status) << acao << " " << de << " → " << para << ": " << r->body;
    return json::parse(r->body, nullptr, false);
  }
  json estado() {
    auto r = cli->Get("/voz/aprendidas", h);
    EXPECT_TRUE(r && r->status == 200);
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    return json::parse(r->body);
  }
  json correcoes() {
    auto r = cli->Get("/voz/correcoes", h);
    EXPECT_TRUE(r && r->status == 200);
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    return json::parse(r->body);
  }
};

// The local calendar day, not the UTC one, because the date the program writes under "em" is
// compared with it.
std::string hoje() {
  time_t t = time(nullptr);
  tm l{};
  localtime_r(&t, &l);
  char b[16];
  strftime(b, sizeof b, "%Y-%m-%d", &l);
  return b;
}
}  // namespace

TEST_F(VozAprendePrograma, AprendeEGuarda) {
  iniciar();
  json c = correcoes();
  // 105 is the size of the built-in table alone. The test without an account expects the same
  // number.
  EXPECT_EQ(c.size(), 105u);
  EXPECT_EQ(c["gutapeste"], "guta-percha");
  EXPECT_EQ(estado(), (json{{"limiar", 2}, {"trocas", json::array()}}));

  // First sighting: n is 1, below the threshold of 2, so the pair is recorded but does not correct
  // anything yet.
  EXPECT_EQ(aprender("troca", "obtourado", "obturado")["aprendeu"], false);
  EXPECT_FALSE(correcoes().contains("obtourado"));
  json e = aprender("troca", " Obtourado ", "obturado");  // the same pair, whatever the case
  EXPECT_EQ(e["aprendeu"], true);
  EXPECT_EQ(e["trocas"], (json::parse(R"([{"de":"obtourado","para":"obturado","n":2,"mao":false,"aprendida":true}])")));
  EXPECT_EQ(correcoes()["obtourado"], "obturado");
  // "aprendeu" reports the moment a pair becomes active, not its state, so a third sighting
  // answers false while the correction stays in force.
  EXPECT_EQ(aprender("troca", "obtourado", "obturado")["aprendeu"], false);  // active already

  EXPECT_EQ(aprender("mao", "gase", "gás")["aprendeu"], true);  // taught: at once, over the built-in
  EXPECT_EQ(correcoes()["gase"], "gás");
  // teaching the same phrase another correction removes the active one
  aprender("mao", "GASE", "gaze");
  // Two entries remain, obtourado and gase → gaze. "GASE" was matched with "gase" whatever the
  // case, and the gás entry was removed rather than kept inactive.
  e = estado();
  ASSERT_EQ(e["trocas"].size(), 2u);
  EXPECT_EQ(e["trocas"][1]["para"], "gaze");
  // an inactive competitor stays and keeps counting
  aprender("troca", "gase", "gaxe");
  // The sighting of gaxe is added as a third entry with its own count. It does not push out the
  // taught gaze.
  EXPECT_EQ(estado()["trocas"].size(), 3u);

  // These pairs break different rules: an inflection, digits, a unit, dental words, a side, a
  // negation, too many words, too many changed letters. A refusal is a 422 with the fixed text,
  // unlike a pair that is merely not active yet.
  for (auto [de, para] : std::vector<std::pair<const char*, const char*>>{{"obturado", "obturada"},
                                                                          {"lima 25", "lima 30"},
                                                                          {"cinco mg", "cinco ml"},
                                                                          {"dente", "elemento"},
                                                                          {"lado direito", "lado esquerdo"},
                                                                          {"não", "sem"},
                                                                          {"a b c d", "abcd"},
                                                                          {"casa", "cola"}})
    EXPECT_EQ(aprender("troca", de, para, 422)["erro"], recusa);
  // Acceptable pairs seen for the first time: status 200 with "aprendeu" false, so a caller can
  // tell "counted" from "refused".
  EXPECT_EQ(aprender("troca", "abcdefghij", "abcdefghiz")["aprendeu"], false);
  EXPECT_EQ(aprender("troca", "endodontico", "endodôntico")["aprendeu"], false);

  // the file: two-space indent, no final line break, today's date
  std::string texto = apoio::lerTudo(arquivo());
  ASSERT_FALSE(texto.empty());
  EXPECT_NE(texto.back(), '\n');
  ojson f = ojson::parse(texto);
  EXPECT_EQ(texto, f.dump(2));
  // The threshold of 2 that the GET reports is a default. It is not written to the file, so a
  // later change of the default would still reach this account.
  EXPECT_FALSE(f.contains("limiar"));
  EXPECT_EQ(f["trocas"][0]["em"], hoje());
  // "mao" is written only when true: entry 0 became active by counting, entry 1 was taught.
  EXPECT_FALSE(f["trocas"][0].contains("mao"));
  EXPECT_EQ(f["trocas"][1]["mao"], true);

  // Removal matches the pair as learning does, ignoring case and outer spaces. The phrase has no
  // built-in correction, so its key disappears from the map altogether.
  aprender("tirar", "  OBTOURADO", "obturado ");
  EXPECT_FALSE(correcoes().contains("obtourado"));
  // Forgetting needs no pair. The file stays, with an empty list.
  aprender("esquecer", "", "");
  EXPECT_EQ(json::parse(apoio::lerTudo(arquivo()))["trocas"], json::array());

  auto r = post(R"({"acao":"sumir"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "ação desconhecida\n");
  // An array instead of an object, a number where text is due, JSON cut short, and a well-formed
  // body whose phrase has 4100 letters. All get the same text, which differs from the one for an
  // unknown action.
  for (std::string corpo : {std::string("[]"), std::string("{\"de\":1}"), std::string("{"),
                            R"({"acao":"mao","de":")" + std::string(4100, 'a') + "\"}"}) {
    r = post(corpo);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << corpo.substr(0, 20);
    EXPECT_EQ(r->body, "pedido inválido\n");
  }
  r = post(R"({"ACAO":"mao","De":"pulpito","PARA":"pulpite"})");  // names in any case
  EXPECT_EQ(r->status, 200) << r->body;
  r = cli->Put("/voz/aprendidas", h, "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->body, "use POST\n");
}

TEST_F(VozAprendePrograma, LimiteDeQuinhentosGuardaAsAtivas) {
  // 500 pairs: the first active by hand, the others seen once
  json trocas = json::array();
  // Each phrase must be distinct or pairs would compete for it. The two letters give 26 × 26 = 676
  // combinations, enough for 500: i = 27 gives "palavrabb". The number in "para" tells later which
  // entry was dropped.
  for (int i = 0; i < 500; ++i)
    trocas.push_back({{"de", "palavra" + std::string(1, char('a' + i % 26)) + std::string(1, char('a' + i / 26 % 26))},
                      {"para", "termo" + std::to_string(i)},
                      {"n", 1}});
  // Active although it is the oldest, so it shows that age alone does not decide what goes.
  trocas[0]["mao"] = true;
  semear(json{{"trocas", trocas}}.dump(2));
  iniciar();
  aprender("troca", "obtourado", "obturado");
  json e = estado();
  // The new pair would be number 501. Entry 0 is active and stays, termo1 is dropped, termo2 moves
  // up to index 1 and the new pair takes the last index, 499.
  ASSERT_EQ(e["trocas"].size(), 500u);
  EXPECT_EQ(e["trocas"][0]["para"], "termo0");  // active: kept
  EXPECT_EQ(e["trocas"][1]["para"], "termo2");  // the oldest inactive went
  EXPECT_EQ(e["trocas"][499]["de"], "obtourado");
}

TEST_F(VozAprendePrograma, FalhaAoGravar) {
  // One sighting short of the threshold, so the single request below makes the pair active and its
  // effect can be seen even though the write fails.
  const std::string antes = R"({"trocas":[{"de":"obtourado","para":"obturado","n":1}]})";
  semear(antes);
  iniciar({{"TAVIK_TESTE_FALHA", "vozAprendidas.gravar:erro"}});
  json e = aprender("troca", "obtourado", "obturado", 500);
  EXPECT_EQ(e, (json{{"erro", "não consegui gravar: falha de teste"}}));
  // The failed write must leave the earlier file byte for byte, neither emptied nor half written.
  EXPECT_EQ(apoio::lerTudo(arquivo()), antes);
  // the change stays in this process
  EXPECT_EQ(estado()["trocas"][0]["aprendida"], true);
  EXPECT_EQ(correcoes()["obtourado"], "obturado");
}

TEST_F(VozAprendePrograma, SemContaSoAsEmbutidas) {
  // A taught pair would be active at once if this folder were read, so the empty list and the 105
  // corrections below show that it is ignored.
  escrever("Contas/(sem conta)/voz-aprendidas.json", R"({"trocas":[{"de":"obtourado","para":"obturado","mao":true}]})");
  iniciar({}, false);
  EXPECT_EQ(estado(), (json{{"limiar", 2}, {"trocas", json::array()}}));
  EXPECT_EQ(correcoes().size(), 105u);
}
