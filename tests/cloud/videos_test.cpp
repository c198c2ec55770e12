// The tutorial catalogue as the real tavik-nuvem serves it from its data folder.
#include "cloud/videos.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/apoio/ambiente.hpp"
#include "tests/cloud/apoio_conta.hpp"

using namespace std::chrono_literals;

namespace {
// n counts copies of s, not bytes: 200 times "ã" is 400 bytes of UTF-8. The cases below use this
// to show that limits are counted in characters.
std::string repetir(const std::string& s, int n) {
  std::string r;
  while (n-- > 0) r += s;
  return r;
}

// Two sides meet here: publicar writes the file that the service n hands out, and lista asks the
// program's own route, which fetches from that service. Comparing the two shows what was filtered
// and what came from the cache.
struct Videos : apoio::ContaNaNuvem {
  void SetUp() override {
    ContaNaNuvem::SetUp();
    videosRotas(roteador);
    // The limit is a shared value returned by reference, and one test shortens it. Setting it
    // again here keeps that change out of the tests that follow.
    videosTempoLimite() = 6000ms;
  }
  void publicar(const json& catalogo) {
    std::filesystem::create_directories(n.dados() + "/videos");
    std::ofstream(n.dados() + "/videos/lista.json") << catalogo.dump();
  }
  json lista() {
    auto r = pedir("GET", "/videos/lista");
    EXPECT_EQ(r.status, 200);
    return json::parse(r.body);
  }
  // Counted at the service, so an answer given from the cache does not raise it.
  size_t buscas() { return n.pedidos("/videos/lista.json").size(); }
  static json video(const std::string& nome) { return {{"nome", nome}, {"titulo", "Título de " + nome}, {"dur", 60}}; }
};
}  // namespace

TEST_F(Videos, CadaCampoEConferido) {
  // 42 entries: 41 good ones, with a bad one right after tema_3. If the bad one used up a place,
  // the fortieth topic kept would be tema_38 and not tema_39.
  json temas = json::array();
  for (int i = 0; i < 41; ++i) {
    temas.push_back("tema_" + std::to_string(i));
    if (i == 3) temas.push_back("Tema Ruim");
  }
  // Most limits come in pairs, the last value that fits and the first that does not: 40 and 41
  // letters in a name, 36000 and 36001 in dur. A value out of range drops its own video and leaves
  // the others.
  struct {
    json video;
    bool fica;
  } casos[] = {
      {video("agenda-1"), true},
      {video("Agenda-2"), false},
      {video("agenda_3"), false},
      {video(repetir("a", 40)), true},
      {video(repetir("b", 41)), false},
      {{{"nome", "t200"}, {"titulo", repetir("ã", 200)}}, true},
      {{{"nome", "t201"}, {"titulo", repetir("ã", 201)}}, false},
      {{{"nome", "t-branco"}, {"titulo", " \t "}}, false},
      {{{"nome", "d1000"}, {"titulo", "D"}, {"descricao", repetir("é", 1000)}}, true},
      {{{"nome", "d1001"}, {"titulo", "D"}, {"descricao", repetir("é", 1001)}}, false},
      {{{"nome", "dur-menos"}, {"titulo", "D"}, {"dur", -1}}, false},
      {{{"nome", "dur-max"}, {"titulo", "D"}, {"dur", 36000}}, true},
      {{{"nome", "dur-mais"}, {"titulo", "D"}, {"dur", 36001}}, false},
      {{{"nome", "sem-titulo"}}, false},
  };
  // The unknown member "outra" must not make the catalogue fail.
  json catalogo = {{"videos", json::array()}, {"outra", 1}};
  for (auto& c : casos) catalogo["videos"].push_back(c.video);
  catalogo["videos"].push_back({{"nome", "temas"}, {"titulo", "  Com temas  "}, {"descricao", " x "},
                                {"temas", temas}, {"legenda", true}});
  publicar(catalogo);

  auto r = videosBuscar(n.url());
  ASSERT_TRUE(r) << r.error().msg;
  std::set<std::string> nomes;
  for (auto& v : *r) nomes.insert(v.nome);
  for (auto& c : casos) EXPECT_EQ(nomes.contains(c.video["nome"]), c.fica) << c.video["nome"];

  json l = lista();
  EXPECT_EQ(l["base"], n.url());
  const json& ultimo = l["videos"].back();
  EXPECT_EQ(ultimo["titulo"], "Com temas");
  EXPECT_EQ(ultimo["descricao"], "x");
  ASSERT_EQ(ultimo["temas"].size(), 40u) << "the first 40 valid topics; a bad one does not count";
  EXPECT_EQ(ultimo["temas"][39], "tema_39");
  EXPECT_EQ(ultimo["legenda"], true);
  // Absent fields get defaults, an empty descricao and an empty temas, while an absent legenda is
  // left out altogether.
  EXPECT_EQ(l["videos"][0], json::parse(R"({"nome":"agenda-1","titulo":"Título de agenda-1","descricao":"",
                                            "dur":60,"temas":[]})"));
}

// A wrong type refuses the whole catalogue, whereas a value out of range in the test above only
// drops one video. The last three cases fail in transport, with nothing wrong in the catalogue
// itself.
TEST_F(Videos, CatalogoComTipoErradoOuGrandeOuLentoERecusado) {
  struct {
    const char* oque;
    json catalogo;
    json falha;
  } casos[] = {
      {"dur em texto", {{"videos", {{{"nome", "a"}, {"titulo", "A"}, {"dur", "60"}}}}}, nullptr},
      {"tema que não é texto", {{"videos", {{{"nome", "a"}, {"titulo", "A"}, {"temas", {1}}}}}}, nullptr},
      {"lista que não é lista", {{"videos", {{"nome", "a"}}}}, nullptr},
      {"dur fracionária", {{"videos", {{{"nome", "a"}, {"titulo", "A"}, {"dur", 1.5}}}}}, nullptr},
      {"maior que 512 KiB", {{"videos", json::array()}}, {{"caminho", "/videos/lista.json"}, {"tamanho", 524289}}},
      {"lento", {{"videos", json::array()}}, {{"caminho", "/videos/lista.json"}, {"atraso", 1500}}},
      {"404", nullptr, {{"caminho", "/videos/lista.json"}, {"status", 404}}},
  };
  // Shorter than the 1500 ms delay used below, so the slow answers run out of time and the test
  // stays quick.
  videosTempoLimite() = 500ms;
  for (auto& c : casos) {
    // Clears the fault of the previous case, which could otherwise make this one fail for the
    // wrong reason.
    n.semFalhas();
    // For the 404 case nothing is published: the good file of the case before stays in place, so
    // the failure comes from the status alone.
    if (!c.catalogo.is_null()) publicar(c.catalogo);
    if (!c.falha.is_null()) {
      ASSERT_TRUE(n.falhar(c.falha));
    }
    auto r = videosBuscar(n.url());
    EXPECT_FALSE(r) << c.oque;
  }
  // The counterpart: with the faults gone and a good catalogue, the same call under the same short
  // limit succeeds.
  n.semFalhas();
  publicar({{"videos", {video("a")}}});
  EXPECT_TRUE(videosBuscar(n.url()));

  ASSERT_TRUE(n.falhar({{"caminho", "/videos/lista.json"}, {"atraso", 1500}}));
  auto lento = videosBuscar(n.url());
  ASSERT_FALSE(lento);
  // Running out of time must count as having no network, a type of error that callers can tell
  // apart from a bad catalogue.
  EXPECT_TRUE(erroComo<errSemRede>(lento.error())) << lento.error().msg;
}

// The surplus is cut from the end and the order kept: of v-0 to v-399, the last one left is v-299.
TEST_F(Videos, TrezentosNoMaximo) {
  json catalogo = {{"videos", json::array()}};
  for (int i = 0; i < 400; ++i) catalogo["videos"].push_back(video("v-" + std::to_string(i)));
  publicar(catalogo);
  auto r = videosBuscar(n.url());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 300u);
  EXPECT_EQ(r->back().nome, "v-299");
}

// Moves the test clock by hand. The failure is stored at 0 s, still answers at 119 s and has
// expired at 121 s. The list fetched then still answers 59 minutes later and is fetched again at
// 60 minutes and 1 second.
TEST_F(Videos, FalhaFicaGuardadaPorDoisMinutosEListaPorUmaHora) {
  // nothing published: the service answers 404
  EXPECT_EQ(lista(), json::parse(R"({"videos":[]})"));
  EXPECT_EQ(buscas(), 1u);
  EXPECT_NE(log().find("vídeos tutoriais: o serviço respondeu 404"), std::string::npos) << log();
  // Published at once, so the empty answer at 119 s can only come from the stored failure.
  publicar({{"videos", {video("a")}}});
  agora += 119s;
  EXPECT_EQ(lista(), json::parse(R"({"videos":[]})"));
  EXPECT_EQ(buscas(), 1u) << "a failure is not asked again for 2 minutes";
  agora += 2s;
  EXPECT_EQ(lista()["videos"].size(), 1u);
  EXPECT_EQ(buscas(), 2u);

  publicar({{"videos", {video("a"), video("b")}}});
  agora += 59min;
  EXPECT_EQ(lista()["videos"].size(), 1u);
  EXPECT_EQ(buscas(), 2u) << "a list is served from the cache for an hour";
  agora += 1min + 1s;
  EXPECT_EQ(lista()["videos"].size(), 2u);
  EXPECT_EQ(buscas(), 3u);
  for (auto& p : n.pedidos("/videos/lista.json")) {
    EXPECT_FALSE(p["cabecalhos"].contains("Authorization")) << "the catalogue is public";
    EXPECT_EQ(p["cabecalhos"]["User-Agent"], std::string("Tavik/") + TAVIK_VERSAO);
  }
}

TEST_F(Videos, RotaSoGETESemServicoListaVazia) {
  auto r = pedir("POST", "/videos/lista");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.body, "use GET\n");
  publicar({{"videos", json::array()}});
  EXPECT_EQ(lista(), json::parse(R"({"videos":[]})")) << "an empty catalogue has no base";
  ambiente.definir("TAVIK_NUVEM", "");
  EXPECT_EQ(lista(), json::parse(R"({"videos":[]})"));
  // One fetch in the whole test, for the empty catalogue: neither the refused POST nor the list
  // asked for without a service address reached the service.
  EXPECT_EQ(buscas(), 1u);
}

TEST_F(Videos, ServicoNaoServeNadaForaDaPasta) {
  publicar({{"videos", json::array()}});
  std::ofstream(n.dados() + "/videos/a.mp4") << "vídeo";
  auto c = n.cliente();
  auto v = c.Get("/videos/a.mp4");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->status, 200);
  EXPECT_EQ(v->body, "vídeo");
  EXPECT_EQ(v->get_header_value("Content-Type"), "video/mp4");
  // Both ends of a range are included. In UTF-8 "vídeo" starts with 76 C3 AD, so bytes 1 to 2 are
  // the two bytes of "í".
  auto parte = c.Get("/videos/a.mp4", {{"Range", "bytes=1-2"}});
  ASSERT_TRUE(parte);
  EXPECT_EQ(parte->status, 206);
  EXPECT_EQ(parte->body, "\xC3\xAD");
  // Several ways out of the folder: plain dots, encoded dots, an encoded slash and a doubled slash
  // before an absolute path. A hidden name and the folder itself must not be served either.
  for (const char* fora : {"/videos/../nuvem.db", "/videos/%2e%2e/nuvem.db", "/videos/..%2fnuvem.db",
                           "/videos/.hidden", "/videos/", "/videos//etc/passwd"}) {
    auto r = c.Get(fora);
    ASSERT_TRUE(r) << fora;
    EXPECT_NE(r->status, 200) << fora;
    // An SQLite file begins with the words "SQLite format 3", so finding them in a body would mean
    // that the database had leaked, whatever the status.
    EXPECT_EQ(r->body.find("SQLite"), std::string::npos) << fora;
  }
}
