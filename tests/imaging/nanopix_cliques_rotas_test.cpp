// "/sensor/nanopix/" against the real program, which has no screen layer on this system: the
// factory positions wait for confirmation, confirming and forgetting them, the teaching refused,
// bounded bodies, and a failed write that leaves the previous file in place.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "base/json.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/imaging/apoio_nanopix.hpp"

namespace fs = std::filesystem;

namespace {

// Drives the running program over HTTP and compares its answers with the positions file it keeps
// on disk. Each test starts its own instance on a temporary folder, so the state begins empty or
// with a file put there beforehand. Within a test the requests build on each other: refused ones
// must leave no file, confirming writes it, and forgetting replaces it. Answers are held as a
// status and parsed JSON.
struct Resp {
  int status = 0;
  json corpo;
};

// A connection that fails gives status 0 and a null body, so the caller's comparison fails instead
// of crashing. A body that isn't JSON becomes a discarded value, with no exception. The secret
// goes in the X-Tavik header of every request.
Resp pedir(apoio::Tavik& t, const std::string& caminho, const std::string& corpo = "", bool post = true) {
  httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
  httplib::Headers h{{"X-Tavik", t.segredo()}};
  auto r = post ? c.Post(caminho, h, corpo, "application/json") : c.Get(caminho, h);
  if (!r) return {};
  return {r->status, json::parse(r->body, nullptr, false)};
}

TEST(NanoPixCliquesRotas, FabricaConfirmarEsquecerEEnsinoRecusado) {
  std::string pai = apoio::pastaTemporaria("np-cliques");
  apoio::Tavik t;
  t.local = pai + "/local";
  ASSERT_TRUE(t.iniciar()) << t.log();
  const std::string arq = t.base() + "/nanopix-cliques.json";

  auto e = pedir(t, "/sensor/nanopix/cliques", "", false);
  ASSERT_EQ(e.status, 200);
  // "pode" is false because there is no screen layer here, yet "usa" is true: the factory
  // positions already count as usable and merely wait for a yes.
  EXPECT_EQ(e.corpo, (json{{"pode", false}, {"usa", true}, {"ensinado", false}, {"padrao", true}, {"confirmar", true},
                           {"imagem", false}, {"desligado", false}, {"em", "2026-10-29 17:42"},
                           {"passos", {"a aba Paciente", "a caixa de busca (PESQUISAR)", "o botão Pesquisar",
                                       "a primeira linha da lista de pacientes", "a aba Capturar"}}}));

  struct Caso {
    std::string caminho, corpo;
    int status;
    json resposta;
  };
  // Apart from its length this is a valid confirmation, so the 400 it gets can only come from the
  // size.
  const std::string grande = "{\"ok\": true, \"x\": \"" + std::string(1100, 'a') + "\"}";
  // The body is judged before the system. Step 0 in a small body reaches the "Windows only" answer
  // (409), but the same step in an oversized body stops at 400. Steps run from 0 to 4, so 5 is
  // already invalid.
  std::vector<Caso> casos{
      {"/sensor/nanopix/ensinar", "{\"passo\": 0}", 409, {{"erro", "só no programa do Windows"}}},
      {"/sensor/nanopix/ensinar", "{\"passo\": 5}", 400, {{"erro", "pedido inválido"}}},
      {"/sensor/nanopix/ensinar", "{\"passo\": 0, \"x\": \"" + std::string(1100, 'a') + "\"}", 400,
       {{"erro", "pedido inválido"}}},
      {"/sensor/nanopix/padrao", grande, 400, {{"erro", "pedido inválido"}}},
      {"/sensor/nanopix/padrao", "[]", 400, {{"erro", "pedido inválido"}}},
  };
  for (auto& c : casos) {
    auto r = pedir(t, c.caminho, c.corpo);
    EXPECT_EQ(r.status, c.status) << c.caminho << " " << c.corpo.substr(0, 30);
    EXPECT_EQ(r.corpo, c.resposta) << c.caminho;
  }
  // This must come before the confirmation, which creates the file.
  EXPECT_FALSE(fs::exists(arq));

  // confirmed: the factory positions without asking, written in the file's key order
  EXPECT_EQ(pedir(t, "/sensor/nanopix/padrao", "{\"ok\": true}").status, 200);
  // Compared as text, since parsing would hide a change of key order or indentation.
  EXPECT_EQ(apoio::lerTudo(arq), R"({
  "pontos": [
    {
      "x": 494,
      "y": 75
    },
    {
      "x": 208,
      "y": 253
    },
    {
      "x": 209,
      "y": 301
    },
    {
      "x": 757,
      "y": 417
    },
    {
      "x": 777,
      "y": 96
    }
  ],
  "larg": 2560,
  "alt": 1334,
  "em": "2026-10-29 17:42",
  "dpi": 144,
  "padrao": true
})");
  e = pedir(t, "/sensor/nanopix/cliques", "", false);
  EXPECT_EQ(e.corpo["confirmar"], false);
  EXPECT_EQ(e.corpo["padrao"], true);
  EXPECT_EQ(e.corpo["usa"], true);
  // nothing waits for confirmation any more
  auto de_novo = pedir(t, "/sensor/nanopix/padrao", "{\"ok\": true}");
  EXPECT_EQ(de_novo.status, 409);
  EXPECT_EQ(de_novo.corpo, (json{{"erro", "não há posições de fábrica esperando confirmação"}}));

  EXPECT_EQ(pedir(t, "/sensor/nanopix/esquecer").status, 200);
  e = pedir(t, "/sensor/nanopix/cliques", "", false);
  EXPECT_EQ(e.corpo["usa"], false);
  EXPECT_EQ(e.corpo["desligado"], true);
  EXPECT_EQ(e.corpo["confirmar"], false);
  // Forgetting doesn't delete the file. It writes one with no points and "desligado" set, and that
  // mark tells a person who switched the clicks off from a fresh installation, where the factory
  // positions are offered.
  json gravado = json::parse(apoio::lerTudo(arq));
  EXPECT_EQ(gravado["desligado"], true);
  EXPECT_EQ(gravado["pontos"], json::array());
  // switched off, the factory positions are not offered again
  EXPECT_EQ(pedir(t, "/sensor/nanopix/padrao", "{\"ok\": true}").status, 409);
  fs::remove_all(pai);
}

TEST(NanoPixCliquesRotas, GravacaoQueFalhaDeixaOArquivoAnterior) {
  std::string pai = apoio::pastaTemporaria("np-cliques-falha");
  apoio::Tavik t;
  t.local = pai + "/local";
  // The earlier file has to be in place before the program starts, so its folder is made here.
  fs::create_directories(t.local + "/Tavik");
  const std::string antes = "{\n  \"pontos\": [],\n  \"desligado\": true\n}";
  apoio::gravarArquivo(t.base() + "/nanopix-cliques.json", antes);
  // The environment variable makes the step named gravarCfgSensor fail with an error, so the
  // failure doesn't depend on folder permissions.
  ASSERT_TRUE(t.iniciar({{"TAVIK_TESTE_FALHA", "gravarCfgSensor:erro"}})) << t.log();
  for (const char* rota : {"/sensor/nanopix/esquecer"}) {
    auto r = pedir(t, rota);
    EXPECT_EQ(r.status, 500) << rota;
    EXPECT_TRUE(r.corpo["erro"].get<std::string>().starts_with("Não consegui guardar")) << r.corpo;
  }
  // The same bytes as before, with nothing truncated or half written, and the program goes on
  // answering from that state.
  EXPECT_EQ(apoio::lerTudo(t.base() + "/nanopix-cliques.json"), antes);
  EXPECT_EQ(pedir(t, "/sensor/nanopix/cliques", "", false).corpo["desligado"], true);
  fs::remove_all(pai);
}

}  // namespace
