// The account's sync journal at tavik-nuvem: what a batch post must carry, the 409 for missing
// blocks, numbering and pages, the test knobs, and accounts that never see each other's entries.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "tests/apoio/nuvem.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// The key file sent in SetUp ties this value to the account. From then on another value of 64
// characters, such as 64 times 'd', gets 403, while one of the wrong length gets 400 as malformed.
const std::string prova(64, 'c');
// Sent as X-Tavik-Computador unless a test passes another, and read back as the "c" field of the
// entries served.
const std::string computador = "computador-do-diario-01";

// Every journal test starts from the same point: an account, a running service, a token and a key
// file with a fixed proof. The journal itself is still empty, so the first post of a test is
// number 1.
struct Diario : testing::Test {
  apoio::Nuvem n;
  std::string conta;
  std::string token;
  // The order matters: signing in needs the account and the running service, and the key file
  // needs the token. A failed ASSERT here makes gtest skip the test body, so the bodies can rely
  // on conta and token being filled.
  void SetUp() override {
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(conta.empty());
    ASSERT_TRUE(n.iniciar());
    token = entrar("ana@exemplo.com", "senha-da-ana");
    ASSERT_FALSE(token.empty());
    // the key file fixes the account's proof
    auto r = n.cliente().Put("/api/nuvem/chaves", cabecalhos(token, prova), R"({"formato":"tavik-nuvem-chaves"})",
                             "application/json");
    // An httplib result is empty when no response came, so r is tested before it is dereferenced,
    // in the condition and in the message.
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
  }
  // Returns an empty string when there is no response or the status is not 200, so callers assert
  // that the token is not empty.
  std::string entrar(const std::string& usuario, const std::string& senha) {
    json c = {{"usuario", usuario}, {"senha", senha}, {"aparelho", "Sala"}, {"instalacao", "instalacao-diario-01"}};
    auto r = n.cliente().Post("/api/conta/entrar", c.dump(), "application/json");
    return r && r->status == 200 ? json::parse(r->body)["token"].get<std::string>() : "";
  }
  // An empty p leaves the proof header out altogether instead of sending it blank. That is how the
  // "no proof" case and the state request are made.
  static httplib::Headers cabecalhos(const std::string& t, const std::string& p, const std::string& c = computador) {
    httplib::Headers h = {{"Authorization", "Bearer " + t}, {"X-Tavik-Computador", c}, {"X-Tavik-Nome", "Sala"}};
    if (!p.empty()) h.emplace("X-Tavik-Prova", p);
    return h;
  }
  // Status 0 stands for no response at all. The last argument of parse turns off exceptions, so a
  // body that is not JSON still lets the test report the status it came with.
  std::pair<int, json> postar(const json& corpo, const std::string& t, const std::string& p = prova) {
    auto r = n.cliente().Post("/api/sinc/lote", cabecalhos(t, p), corpo.dump(), "application/json");
    if (!r) return {0, {}};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  // Takes desde as text so that malformed values such as "x" can be sent too. The answer holds
  // entries numbered above desde, not the one equal to it.
  std::pair<int, json> ler(const std::string& desde, const std::string& t) {
    auto r = n.cliente().Get("/api/sinc/lotes?desde=" + desde, cabecalhos(t, prova));
    if (!r) return {0, {}};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
};

// n is the whole length, prefix included: selado(40) is the four letters plus 36 fillers. It must
// be at least 4, since n - 4 is unsigned and would wrap to a huge size.
std::string selado(size_t n, char c = 'x') { return "TNB1" + std::string(n - 4, c); }
// Takes the raw bytes and does the base64 itself, so sizes in the tests are sizes before encoding.
// A case that needs bad base64 or a missing field has to build its JSON by hand.
json lote(const std::string& id, const std::string& dados, json blocos = json::array()) {
  return {{"blocos", blocos}, {"dados", base64Codificar(dados)}, {"id", id}};
}
// The well-formed id for the cases that are about something else. One more character, or '=' in
// the last place, is enough for a 400.
const std::string id20 = "AAAAAAAAAAAAAAAAAAA_";
}  // namespace

// Each row departs from an acceptable post in its proof, id, data or block list, and expects one
// status. The reads after the loop then show that no refused post left an entry or even created
// the journal.
TEST_F(Diario, PedidoForaDaFormaERecusado) {
  // A well-formed block name that the account has not stored. The same length in capital 'A' is
  // refused as malformed, so case counts.
  const std::string bloco(64, 'a');
  struct Caso {
    json corpo;
    // Hides the constant of the same name only inside the struct. In the rows below, prova still
    // means the constant.
    std::string prova;
    int status;
  } casos[] = {
      {lote(id20, selado(40)), "", 403},
      {lote(id20, selado(40)), std::string(64, 'd'), 403},
      {lote(id20, selado(40)), "curta", 400},
      {lote("curto", selado(40)), prova, 400},
      {lote(id20 + "A", selado(40)), prova, 400},
      {lote("AAAAAAAAAAAAAAAAAAA=", selado(40)), prova, 400},
      {lote(id20, "XXXX" + std::string(36, 'x')), prova, 400},
      {lote(id20, selado(20)), prova, 400},
      {{{"blocos", json::array()}, {"dados", "não é base64"}, {"id", id20}}, prova, 400},
      {lote(id20, selado(4194305)), prova, 413},
      {lote(id20, selado(40), {"../x"}), prova, 400},
      {lote(id20, selado(40), {std::string(64, 'A')}), prova, 400},
      {{{"dados", base64Codificar(selado(40))}, {"id", id20}}, prova, 400},
      {lote(id20, selado(40), {bloco, bloco, std::string(64, 'b')}), prova, 409},
  };
  for (const auto& c : casos) {
    auto [status, r] = postar(c.corpo, token, c.prova);
    // The message is cut because the 413 row carries 4194305 bytes, about 5.6 million characters
    // once in base64.
    EXPECT_EQ(status, c.status) << c.corpo.dump().substr(0, 200) << " " << r;
    // The row sends block a twice and block b once. The reply must name each missing block one
    // time, in the order sent: [a, a, b] gives [a, b].
    if (status == 409) EXPECT_EQ(r["faltam"], json({bloco, std::string(64, 'b')}));
  }
  auto [s, p] = ler("0", token);
  EXPECT_EQ(p["lotes"], json::array()) << "nothing was stored";
  // The journal gets its id with the first accepted post, so until then the field is empty.
  EXPECT_EQ(p["diario"], "");
  EXPECT_EQ(ler("-1", token).first, 400);
  EXPECT_EQ(ler("x", token).first, 400);
}

TEST_F(Diario, NumeraEmOrdemPaginaESoParaAConta) {
  // The largest size accepted, 4 × 1024 × 1024 bytes with the prefix counted. One byte more is the
  // 413 case of the test above.
  const std::string maior = selado(4194304, 'y');
  std::vector<std::string> ids = {"AAAAAAAAAAAAAAAAAAA1", "AAAAAAAAAAAAAAAAAAA2", "AAAAAAAAAAAAAAAAAAA3"};
  std::string diario;
  // The entries have 40, 41 and 4194304 bytes, so the data alone tells which entry a later read
  // returned. Numbers start at 1, hence i + 1.
  for (size_t i = 0; i < ids.size(); ++i) {
    auto [status, r] = postar(lote(ids[i], i == 2 ? maior : selado(40 + i)), token);
    ASSERT_EQ(status, 200) << r;
    EXPECT_EQ(r["seq"], i + 1);
    // The first reply sets the id that the later posts must repeat. It is compared again after the
    // other account's post.
    if (i == 0) diario = r["diario"];
    EXPECT_EQ(r["diario"], diario);
    EXPECT_TRUE(r["agora"].is_number_integer());
  }
  // Reading from 1 skips entry 1 and must return 2 and 3, the last one at full size.
  auto [status, p] = ler("1", token);
  ASSERT_EQ(status, 200);
  ASSERT_EQ(p["lotes"].size(), 2u);
  // Compares the whole object, so an extra or renamed field fails too. Entry 2 was posted with i =
  // 1, which gives ids[1] and 41 bytes.
  EXPECT_EQ(p["lotes"][0], (json{{"s", 2}, {"c", computador}, {"i", ids[1]}, {"d", base64Codificar(selado(41))}}));
  EXPECT_EQ(p["lotes"][1]["d"], base64Codificar(maior));
  EXPECT_EQ(p["mais"], false);
  EXPECT_EQ(p["diario"], diario);
  EXPECT_EQ(p["seq"], 3);
  // Reading from the last number is the normal "nothing new" answer: an empty list, not an error.
  EXPECT_EQ(ler("3", token).second["lotes"], json::array());

  // the knobs of the test mode
  struct Caso {
    json botoes;
    // The numbers expected when reading from 0. With pages of 2, entries 1 and 2 come and "mais"
    // tells that 3 is left; with entry 2 hidden, 1 and 3 come and nothing is left.
    std::vector<long long> servidas;
    bool mais;
  } casos[] = {
      {{{"pagina", 2}}, {1, 2}, true},
      {{{"esconder", 2}}, {1, 3}, false},
  };
  for (const auto& c : casos) {
    ASSERT_TRUE(n.cliente().Post("/teste/diario", c.botoes.dump(), "application/json"));
    auto pg = ler("0", token).second;
    std::vector<long long> servidas;
    for (auto& l : pg["lotes"]) servidas.push_back(l["s"]);
    EXPECT_EQ(servidas, c.servidas) << c.botoes;
    EXPECT_EQ(pg["mais"], c.mais) << c.botoes;
  }
  // "virar" changes the bytes of entry 1 but keeps its 40-byte length, so a length check alone
  // would not notice. "outro" makes the second entry name another computer.
  ASSERT_TRUE(n.cliente().Post("/teste/diario", R"({"virar":1,"outro":2})", "application/json"));
  auto pg = ler("0", token).second;
  EXPECT_NE(pg["lotes"][0]["d"], base64Codificar(selado(40)));
  EXPECT_EQ(base64Decodificar(pg["lotes"][0]["d"].get<std::string>())->size(), 40u);
  EXPECT_NE(pg["lotes"][1]["c"], computador);
  // With entry 1 gone, a reader at 0 has a gap and is told to start over, while a reader at 1
  // misses nothing and still gets 2 and 3.
  ASSERT_TRUE(n.cliente().Post("/teste/diario", R"({"apagarAte":1})", "application/json"));
  EXPECT_EQ(ler("0", token).second["refazer"], true) << "the entries right after 0 are gone";
  EXPECT_EQ(ler("1", token).second["lotes"].size(), 2u);
  // Clears the knobs, yet the entry removed by "apagarAte" does not come back.
  ASSERT_TRUE(n.cliente().Delete("/teste/diario"));
  EXPECT_EQ(ler("0", token).second["refazer"], true) << "deleted for good";

  // another account sees none of it and starts its own journal
  ASSERT_FALSE(n.criarConta("bia@exemplo.com", "Bia Souza", "senha-da-bia").empty());
  std::string bia = entrar("bia@exemplo.com", "senha-da-bia");
  auto chavesDaBia = n.cliente().Put("/api/nuvem/chaves", cabecalhos(bia, prova), R"({"formato":"tavik-nuvem-chaves"})",
                                     "application/json");
  ASSERT_TRUE(chavesDaBia && chavesDaBia->status == 200);
  auto outra = ler("0", bia).second;
  EXPECT_EQ(outra["lotes"], json::array());
  EXPECT_EQ(outra["diario"], "");
  // Reuses an id that the first account already posted. It is accepted as number 1, so entry ids
  // and numbering belong to the account.
  auto [s2, r2] = postar(lote(ids[0], selado(50)), bia);
  ASSERT_EQ(s2, 200) << r2;
  EXPECT_EQ(r2["seq"], 1);
  EXPECT_NE(r2["diario"], diario);
  // The state is read without the proof. Its seq is the last number given, 3, although entry 1 was
  // deleted and the other account has posted since.
  auto e = n.cliente().Get("/api/sinc/estado", cabecalhos(token, ""));
  json estado = json::parse(e->body);
  EXPECT_EQ(estado["seq"], 3);
  EXPECT_EQ(estado["diario"], diario);
  EXPECT_EQ(estado["ligada"], true);

  // kept across a restart
  n.parar();
  // The token from before the restart is still good, and reading from 2 returns the full-size
  // third entry.
  ASSERT_TRUE(n.iniciar());
  EXPECT_EQ(ler("2", token).second["lotes"][0]["d"], base64Codificar(maior));
}

namespace {
// A registered entry or snapshot part whose file the storage lost or cut short is a permanent
// loss, told as such (410 with its reason), never a failure that may pass; what is still there
// is served as before.
TEST_F(Diario, EntradaOuParteDeFotoPerdidaOuEstragadaE410ComOMotivo) {
  // The journal's id is also a directory name in the storage, so it is kept to find the entry's
  // file.
  std::string diario;
  for (int i = 1; i <= 3; ++i) {
    auto [s, r] = postar(lote("AAAAAAAAAAAAAAAAAAA" + std::to_string(i), selado(40 + i)), token);
    ASSERT_EQ(s, 200) << r;
    diario = r["diario"];
  }
  const std::string foto = "AAAAAAAAAAAAAAAAAAAF";
  // A snapshot takes two steps: first its parts are uploaded, then the POST registers it with the
  // number of parts and the last entry it covers.
  auto p = n.cliente().Put("/api/sinc/foto/" + foto + "/0", cabecalhos(token, prova), selado(60), "application/octet-stream");
  ASSERT_TRUE(p && p->status == 200);
  auto f = n.cliente().Post("/api/sinc/foto/" + foto, cabecalhos(token, prova),
                            json{{"blocos", json::array()}, {"partes", 1}, {"seq", 3}}.dump(), "application/json");
  ASSERT_TRUE(f && f->status == 200) << (f ? f->body : "");
  const std::string entrada2 = n.dados() + "/blobs/sinc/" + conta + "/" + diario + "/2";
  const std::string parte0 = n.dados() + "/blobs/sinc-fotos/" + conta + "/" + foto + "/0";
  // Checks the paths before any damage is done. If the storage layout changes, the test stops here
  // with a clear failure instead of an exception from copy_file.
  ASSERT_TRUE(fs::exists(entrada2));
  ASSERT_TRUE(fs::exists(parte0));

  struct Caso {
    std::string arquivo;
    bool cortar;  // else removed
    std::string caminho;
    std::string codigo;
    std::string oque;
  };
  // In the second row the read starts at 0, so entry 1 is intact and comes first, yet the whole
  // page answers 410.
  const std::vector<Caso> casos = {
      {entrada2, false, "/api/sinc/lotes?desde=1", "perdido", "perdeu o lote 2 do diário"},
      {entrada2, true, "/api/sinc/lotes?desde=0", "estragado", "estragou o lote 2 do diário"},
      {parte0, false, "/api/sinc/foto/" + foto + "/0", "perdido", "perdeu a parte 0 da foto"},
  };
  for (const auto& c : casos) {
    // The copy lets each row put the file back, so the rows do not affect one another and entrada2
    // can be damaged twice.
    fs::copy_file(c.arquivo, c.arquivo + ".guardado");
    if (c.cortar)
      fs::resize_file(c.arquivo, fs::file_size(c.arquivo) - 1);
    else
      fs::remove(c.arquivo);
    auto r = n.cliente().Get(c.caminho, cabecalhos(token, prova));
    ASSERT_TRUE(r) << c.caminho;
    EXPECT_EQ(r->status, 410) << c.caminho << ": " << r->body;
    json j = json::parse(r->body, nullptr, false);
    EXPECT_EQ(j.value("codigo", ""), c.codigo) << c.caminho;
    EXPECT_NE(j.value("erro", "").find(c.oque), std::string::npos) << j;
    fs::rename(c.arquivo + ".guardado", c.arquivo);
  }
  // past the lost entry the journal still serves
  fs::remove(entrada2);
  // Entry 2 is now gone for good, but a reader already past it gets entry 3, the one of 43 bytes.
  auto [s3, pg3] = ler("2", token);
  EXPECT_EQ(s3, 200);
  EXPECT_EQ(pg3["lotes"][0]["d"], base64Codificar(selado(43)));
}

// The journal's entries over a month under the service's test clock: three at day 0, two at day
// 10, and a snapshot registered for the first four.
struct Retencao : Diario {
  const std::string id = "AAAAAAAAAAAAAAAAAAAF";
  // A failed ASSERT in a helper ends the helper, not the test that called it.
  void relogio(const std::string& agora) {
    auto r = n.cliente().Post("/teste/relogio", json{{"agora", agora}}.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200);
  }
  void TearDown() override { n.cliente().Delete("/teste/relogio"); }
  // Entry 4 is the one to watch: covered by the snapshot (seq 4) but ten days younger than 1 to 3.
  // Entry 5 has the same age as 4 but is not covered.
  void preparar() {
    relogio("2026-01-01T12:00:00Z");
    for (int i = 1; i <= 5; ++i) {
      if (i == 4) relogio("2026-01-11T12:00:00Z");
      auto [s, r] = postar(lote("AAAAAAAAAAAAAAAAAAA" + std::to_string(i), selado(40 + i)), token);
      ASSERT_EQ(s, 200) << r;
    }
    auto p = n.cliente().Put("/api/sinc/foto/" + id + "/0", cabecalhos(token, prova), selado(60),
                             "application/octet-stream");
    ASSERT_TRUE(p && p->status == 200) << (p ? p->body : "");
    auto f = n.cliente().Post("/api/sinc/foto/" + id, cabecalhos(token, prova),
                              json{{"blocos", json::array()}, {"partes", 1}, {"seq", 4}}.dump(), "application/json");
    ASSERT_TRUE(f && f->status == 200) << (f ? f->body : "");
  }
  std::vector<long long> servidas(const std::string& desde) {
    std::vector<long long> s;
    auto [status, pg] = ler(desde, token);
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_EQ(status, 200) << pg;
    for (auto& l : pg["lotes"]) s.push_back(l["s"]);
    return s;
  }
};
}  // namespace

TEST_F(Retencao, EntradasCobertasPelaFotoSaemDepoisDoPrazo) {
  preparar();
  // Thirty days from January 1 at 12:00 end on January 31 at 12:00, one minute after this time.
  relogio("2026-01-31T11:59:00Z");  // not quite 30 days: everything stays
  EXPECT_EQ(servidas("0"), (std::vector<long long>{1, 2, 3, 4, 5}));
  relogio("2026-02-01T12:00:01Z");  // the first three are past it; the fourth is covered but younger
  auto [s, pg] = ler("0", token);
  ASSERT_EQ(s, 200);
  // The entry right after 0 is gone, so the reply carries no entries. It names the snapshot to
  // load instead, and its seq says where to go on reading.
  EXPECT_EQ(pg["refazer"], true) << pg;
  EXPECT_EQ(pg["foto"], (json{{"id", id}, {"seq", 4}, {"partes", 1}}));
  EXPECT_EQ(pg["lotes"], json::array());
  EXPECT_EQ(servidas("3"), (std::vector<long long>{4, 5}));
  // Entries 4 and 5 are both 49 days old here, so age alone does not remove an entry: it must also
  // be covered by a snapshot.
  relogio("2026-03-01T12:00:00Z");  // the fourth goes too; the fifth is past the snapshot and stays
  EXPECT_EQ(ler("3", token).second["refazer"], true);
  EXPECT_EQ(servidas("4"), (std::vector<long long>{5}));
  auto e = n.cliente().Get("/api/sinc/estado", cabecalhos(token, ""));
  EXPECT_EQ(json::parse(e->body)["seq"], 5);
}

TEST_F(Retencao, PrazoDoServicoEOutroQuandoConfigurado) {
  preparar();
  n.parar();
  // The limit is given at start, so the service is restarted with the entries already in place.
  // The clock is set again afterwards.
  ASSERT_TRUE(n.iniciar({"--diario-dias", "45"}));
  relogio("2026-02-11T12:00:00Z");  // 41 days: within 45
  EXPECT_EQ(servidas("0"), (std::vector<long long>{1, 2, 3, 4, 5}));
  // Entries 1 to 3 are 45 days and one second old; entry 4 is 35 days old. Under a limit of 30
  // days entry 4 would be gone as well, so its presence shows that the setting holds.
  relogio("2026-02-15T12:00:01Z");
  EXPECT_EQ(servidas("3"), (std::vector<long long>{4, 5}));
  EXPECT_EQ(ler("0", token).second["refazer"], true);
  // a setting that is not a whole number of days keeps the service from starting
  n.parar();
  for (const char* ruim : {"0", "-3", "trinta", ""}) EXPECT_FALSE(n.iniciar({"--diario-dias", ruim})) << ruim;
}
