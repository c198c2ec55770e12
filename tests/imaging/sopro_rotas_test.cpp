// "/sopro/" against the real program: SOPRO Imaging's folder given by TAVIK_SOPRO, its lists
// encoded by iconv. Nothing in that folder may change while the suite runs.
#include <gtest/gtest.h>
#include <httplib.h>

#include "base/json.hpp"
#include "imaging/sopro.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/imaging/apoio_sopro.hpp"

namespace fs = std::filesystem;

namespace {

// One server and one image folder serve every test of the suite, so a test that changes the
// server's settings has to put them back.
class SoproRotas : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pai = new std::string(apoio::pastaTemporaria("sopro-rotas"));
    sp = new apoio::PastaSopro(*pai);
    // Taken before the server starts, so that whatever it does to the folder from its first moment
    // shows in the comparison at the end.
    antes = new std::map<std::string, std::pair<std::string, long long>>(sp->retrato());
    t = new apoio::Tavik();
    ASSERT_TRUE(t->iniciar({{"TAVIK_SOPRO", sp->raiz}, {"TZ", "America/Sao_Paulo"}})) << t->log();
  }
  static void TearDownTestSuite() {
    // The server goes first, so the folder is compared after its destructor has run. The snapshot
    // and the paths are still needed after that and are freed last.
    delete t;
    EXPECT_EQ(sp->retrato(), *antes);
    fs::remove_all(*pai);
    delete antes;
    delete sp;
    delete pai;
  }

  // Each call opens its own client and sends the session's secret in X-Tavik. The body is used
  // only when post is true. A failed connection gives an empty result, which must be checked
  // before the reply is read.
  static httplib::Result pedir(const std::string& caminho, const std::string& corpo = "", bool post = false) {
    httplib::Client c = apoio::cliente("127.0.0.1", t->porta);
    httplib::Headers h{{"X-Tavik", t->segredo()}};
    return post ? c.Post(caminho, h, corpo, "application/json") : c.Get(caminho, h);
  }
  static json jsonDe(const httplib::Result& r) { return json::parse(r->body); }
  // The key of a path as the acquisition list writes it.
  static std::string chave(const std::string& caminho) { return soproChave(caminho); }

  static inline std::string* pai;
  static inline apoio::PastaSopro* sp;
  static inline std::map<std::string, std::pair<std::string, long long>>* antes;
  static inline apoio::Tavik* t;
};

}  // namespace

TEST_F(SoproRotas, EstadoEImagens) {
  auto e = pedir("/sopro/estado");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 200);
  // The six patients include 3, 5 and 8, who have no image.
  EXPECT_EQ(jsonDe(e), (json{{"escolhida", ""}, {"pasta", sp->raiz}, {"pacientes", 6}, {"imagens", 9}}));

  // Patient 12 has three images and the date leaves out the one of 2024-04-01, yet n stays 3: it
  // counts the patient's images, not those listed in this reply.
  auto r = pedir("/sopro/imagens?pac=12&desde=2024-04-02T00:00");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  // The path stored in the acquisition list stays on the server; the client gets the key and the
  // bare file name.
  EXPECT_EQ(r->body.find("caminho"), std::string::npos);
  EXPECT_EQ(jsonDe(r),
            (json{{"pacientes", {{"12", {{"id", 12}, {"nome", "Fulano"}, {"sobrenome", "Beltrano"}, {"n", 3}}}}},
                  {"imagens",
                   {{{"chave", chave("C:\\Outro\\dup\\Z\\foto.png")}, {"pac", 12}, {"quando", "2024-04-02T10:00"},
                     {"sensor", "S"}, {"arquivo", "foto.png"}},
                    {{"chave", chave("..\\..\\segredo.jpg")}, {"pac", 12}, {"quando", "2024-04-03T10:00"},
                     {"sensor", "S"}, {"arquivo", "segredo.jpg"}}}}}));

  struct Caso {
    std::string consulta;
    size_t imagens;
    // Ids are object keys in text order, so "12" comes before "7".
    std::vector<std::string> pacientes;
  } casos[] = {
      {"", 9, {"1", "12", "7"}},                  // 99 is not in the patient list
      {"todos=1", 9, {"1", "12", "3", "5", "7", "8"}},
      {"todos=true", 9, {"1", "12", "7"}},
      {"desde=2025-01-01T08:00", 3, {"1", "7"}},  // the image without a time stays
      {"pac=99", 1, {}},
      {"pac=012", 0, {}},
      {"pac=3&todos=1", 0, {"1", "12", "3", "5", "7", "8"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.consulta);
    auto x = pedir("/sopro/imagens?" + c.consulta);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->status, 200);
    json j = jsonDe(x);
    EXPECT_EQ(j["imagens"].size(), c.imagens);
    ASSERT_TRUE(j["pacientes"].is_object());
    std::vector<std::string> ids;
    for (auto& [k, v] : j["pacientes"].items()) ids.push_back(k);
    EXPECT_EQ(ids, c.pacientes);
  }
  // Compared as text because empty results must still be an object and an array, not null, and the
  // line end belongs to the body.
  EXPECT_EQ(pedir("/sopro/imagens?pac=3")->body, "{\"pacientes\":{},\"imagens\":[]}\n");
}

TEST_F(SoproRotas, ArquivoDeCadaImagem) {
  const std::string& r = sp->raiz;
  // 415 goes to gif.png although its name ends like foto.png, so the extension does not decide.
  // The long 404 text is for listed images whose file cannot be served; nada.png is in no list.
  // The 400 rows break the key's form one way each: 19 characters instead of 20, capitals, and a
  // character that is not hexadecimal.
  struct Caso {
    std::string chave;
    int status;
    std::string tipo;
    std::string corpo;
  } casos[] = {
      {chave("D:\\Images SOPRO-Imaging\\2024\\03\\img.jpg"), 200, "image/jpeg", apoio::lerTudo(r + "/2024/03/img.jpg")},
      {chave("C:\\Outro\\dup\\A\\foto.png"), 200, "image/png", apoio::lerTudo(r + "/x/A/foto.png")},
      {chave("ok\\bmp.bmp"), 200, "image/bmp", apoio::lerTudo(r + "/ok/bmp.bmp")},
      {chave("2025/j.jpeg"), 200, "image/jpeg", apoio::lerTudo(r + "/2025/j.jpeg")},
      {chave("gif.png"), 415, "text/plain", "o arquivo não é uma imagem\n"},
      // never the file that ".." would reach outside the root
      {chave("..\\..\\segredo.jpg"), 404, "text/plain", "o arquivo desta radiografia não está mais na pasta do SOPRO\n"},
      {chave("C:\\Outro\\dup\\Z\\foto.png"), 404, "text/plain", "o arquivo desta radiografia não está mais na pasta do SOPRO\n"},
      {chave("fila.png"), 404, "text/plain", "o arquivo desta radiografia não está mais na pasta do SOPRO\n"},
      {chave("nada.png"), 404, "text/plain", "404 page not found\n"},
      {chave("gif.png").substr(0, 19), 400, "text/plain", "chave inválida\n"},
      {std::string(20, 'A'), 400, "text/plain", "chave inválida\n"},
      {"al:" + chave("gif.png").substr(3), 400, "text/plain", "chave inválida\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.chave);
    auto a = pedir("/sopro/arquivo?chave=" + c.chave);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    // Only the start is compared, so a charset after the type is accepted.
    EXPECT_TRUE(a->get_header_value("Content-Type").starts_with(c.tipo)) << a->get_header_value("Content-Type");
    // Not EXPECT_EQ, which would print whole images on a failure; the size is enough.
    EXPECT_TRUE(a->body == c.corpo) << a->body.size();
    if (c.status == 200) {
      EXPECT_EQ(a->get_header_value("Cache-Control"), "private, max-age=3600");
    }
  }
  // The log names the file without the ".." path stored in the list.
  EXPECT_NE(t->log().find("sopro: arquivo não achado (índice: \"segredo.jpg\", pasta: \"" + r + "\")"),
            std::string::npos)
      << t->log();
}

TEST_F(SoproRotas, EscolherAPasta) {
  auto nao = pedir("/sopro/pasta");
  ASSERT_TRUE(nao);
  EXPECT_EQ(nao->status, 405);
  EXPECT_EQ(nao->body, "use POST\n");
  std::string semLista = "essa pasta não tem o PATFILE.IDX do SOPRO; escolha a pasta \"Images SOPRO-Imaging\"";
  struct Caso {
    std::string corpo;
    int status;
    json resposta;
  } casos[] = {
      {"{", 400, {{"erro", "pedido inválido"}}},
      {"{\"pasta\": 3}", 400, {{"erro", "pedido inválido"}}},
      {"{\"pasta\": \"" + std::string(9000, 'a') + "\"}", 400, {{"erro", "pedido inválido"}}},
      {"{\"pasta\": \"Images SOPRO-Imaging\"}", 400, {{"erro", "informe o caminho completo da pasta de imagens do SOPRO"}}},
      {"{\"pasta\": \"" + *pai + "\"}", 400, {{"erro", semLista}}},
      {"{\"pasta\": \"C:\\\\Users\\\\Public\\\\Documents\\\\Images SOPRO-Imaging\"}", 400, {{"erro", semLista}}},
  };
  // No refused request may create this file, so it has to be absent when the test begins.
  std::string cfg = t->base() + "/sopro.json";
  for (const auto& c : casos) {
    auto x = pedir("/sopro/pasta", c.corpo, true);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->status, c.status) << c.corpo.substr(0, 40);
    EXPECT_EQ(jsonDe(x), c.resposta);
    EXPECT_FALSE(fs::exists(cfg));
  }
  // The spaces around the path are trimmed before it is checked and stored.
  auto ok = pedir("/sopro/pasta", json{{"pasta", " " + sp->raiz + " "}}.dump(), true);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(jsonDe(ok), (json{{"ok", true}}));
  EXPECT_EQ(json::parse(apoio::lerTudo(cfg)), (json{{"pasta", sp->raiz}}));
  // The new choice shows at once, without a restart.
  EXPECT_EQ(jsonDe(pedir("/sopro/estado"))["escolhida"], sp->raiz);
  // An empty path skips the PATFILE.IDX check and clears the choice; the file stays, holding an
  // empty string.
  auto vazio = pedir("/sopro/pasta", "{\"pasta\": \"\"}", true);
  EXPECT_EQ(vazio->status, 200);
  EXPECT_EQ(json::parse(apoio::lerTudo(cfg)), (json{{"pasta", ""}}));
  fs::remove(cfg);
}

// This test starts its own server because the missing folder and the forced write failure are set
// in the environment at start.
TEST(SoproRotasSemPasta, ErrosEGravacaoQueFalha) {
  std::string pai = apoio::pastaTemporaria("sopro-rotas-falha");
  apoio::PastaSopro sp(pai);
  apoio::Tavik t;
  fs::create_directories(pai + "/local/Tavik");
  t.local = pai + "/local";
  // Written before the start, so that there are old bytes for the failed write to leave alone.
  apoio::gravarBytes(t.base() + "/sopro.json", "{\n  \"pasta\": \"\"\n}");
  // no folder anywhere: the state tells it, the other routes answer 404
  ASSERT_TRUE(t.iniciar({{"TAVIK_SOPRO", pai + "/nada"}, {"TAVIK_TESTE_FALHA", "gravarCfgSensor:erro"}})) << t.log();
  httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
  httplib::Headers h{{"X-Tavik", t.segredo()}};
  std::string erro = "não encontrei a pasta de imagens do SOPRO Imaging neste computador";
  auto e = c.Get("/sopro/estado", h);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 200);
  EXPECT_EQ(json::parse(e->body), (json{{"escolhida", ""}, {"erro", erro}}));
  auto i = c.Get("/sopro/imagens", h);
  EXPECT_EQ(i->status, 404);
  EXPECT_EQ(json::parse(i->body), (json{{"erro", erro}}));
  // Twenty "a" make a well-formed key, so the 404 comes from the missing folder and not from the
  // key check.
  auto a = c.Get("/sopro/arquivo?chave=" + std::string(20, 'a'), h);
  EXPECT_EQ(a->status, 404);
  EXPECT_EQ(a->body, erro + "\n");

  // This folder is a good one, so the request passes the checks and reaches the write that is made
  // to fail.
  auto r = c.Post("/sopro/pasta", h, json{{"pasta", sp.raiz}}.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  std::string falha = json::parse(r->body)["erro"];
  // The reason in parentheses varies, so only the fixed start is compared.
  EXPECT_TRUE(falha.starts_with("Não consegui guardar a pasta do programa do sensor neste computador (")) << falha;
  EXPECT_EQ(apoio::lerTudo(t.base() + "/sopro.json"), "{\n  \"pasta\": \"\"\n}");
  fs::remove_all(pai);
}
