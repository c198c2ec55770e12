// The speech-model sets through the real program and a stand-in repository: "/voz/baixar" with
// its progress in "/voz/estado", a second request that starts nothing, a complete set, the
// window set's files served by "/voz/arquivo/", and the native download cleaning its folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/json.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/fakes/repositorio_voz.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
std::string aleatorios(size_t n, unsigned semente) {
  std::mt19937 g(semente);
  std::string s(n, '\0');
  for (auto& c : s) c = char(g());
  return s;
}

// Member order matters: destruction runs backwards, so the program goes first, then the repository
// it downloads from, and the folder last.
struct VozConjuntoPrograma : ::testing::Test {
  struct Pasta {
    std::string caminho = apoio::pastaTemporaria("tavik-voz-conjunto");
    ~Pasta() {
      // With an error code, a removal that fails does not throw out of the destructor.
      std::error_code ec;
      fs::remove_all(caminho, ec);
    }
  } pasta;
  falso::RepositorioVoz repo;
  apoio::Tavik t{pasta.caminho};
  std::unique_ptr<httplib::Client> cli;
  httplib::Headers h;
  // Keyed by the path in the repository; the file on disk takes only the last part of it. The two
  // JSON texts have 22 bytes each.
  std::map<std::string, std::string> janela = {{"onnx/encoder_model_int8.onnx", aleatorios(2'000'000, 3)},
                                               {"tokenizer.json", R"({"model":{"vocab":{}}})"},
                                               {"generation_config.json", R"({"suppress_tokens":[]})"}};
  // One repository serves both sets, and the "nat/" prefix keeps apart the two files that share a
  // name.
  std::map<std::string, std::string> nativo = {{"nat/encoder_model_int8.onnx", aleatorios(300'000, 4)},
                                               {"nat/config.json", R"({"d_model":8})"}};
  std::string nat = pasta.caminho + "/nativo";

  // Makes one line of the sets' file. The prefix is cut because the source address already ends in
  // it: "nat/config.json" is listed as "config.json" and asked for under "/nat/".
  static json linha(const std::string& remoto, const std::string& bytes, const std::string& prefixo = "") {
    std::string p = apoio::pastaTemporaria("voz-sha");
    std::ofstream(p + "/f", std::ios::binary) << bytes;
    // The tool prints the digest and then the file's name; the first 64 characters are the digest.
    std::string sha = apoio::rodar({"sha256sum", p + "/f"}).texto.substr(0, 64);
    fs::remove_all(p);
    return {{"nome", fs::path(remoto).filename().string()}, {"remoto", remoto.substr(prefixo.size())},
            {"sha256", sha}, {"tam", bytes.size()}};
  }
  // The repository has to be listening and the sets' file written before the program starts, since
  // both addresses are handed over in its environment. Keys set here replace the caller's, others
  // such as TAVIK_ISOLAR pass through.
  void iniciar(std::map<std::string, std::string> extra = {}) {
    for (auto& [k, v] : janela) repo.arquivos[k] = v;
    for (auto& [k, v] : nativo) repo.arquivos[k] = v;
    ASSERT_TRUE(repo.iniciar());
    json j = {{"janela", json::array()}, {"nativo", json::array()}};
    for (auto& [k, v] : janela) j["janela"].push_back(linha(k, v));
    for (auto& [k, v] : nativo) j["nativo"].push_back(linha(k, v, "nat/"));
    std::ofstream(pasta.caminho + "/conjuntos.json") << j.dump();
    // A loopback address, so nothing sent there leaves the machine.
    extra["TAVIK_NUVEM"] = "http://127.0.0.1:9";
    extra["TAVIK_VOZ_CONJUNTOS"] = pasta.caminho + "/conjuntos.json";
    extra["TAVIK_VOZ_FONTE"] = repo.url("/");
    extra["TAVIK_VOZ_NAT_FONTE"] = repo.url("/nat/");
    extra["TAVIK_VOZ_NAT_PASTA"] = nat;
    extra["TAVIK_VOZ_NATIVA"] = "0";
    ASSERT_TRUE(t.iniciar(extra)) << t.log();
    // Made only now because the port comes from the started program.
    cli = std::make_unique<httplib::Client>(apoio::cliente("127.0.0.1", t.porta));
    h = {{"X-Tavik", t.segredo()}};
  }
  json estado() {
    auto r = cli->Get("/voz/estado", h);
    EXPECT_TRUE(r && r->status == 200);
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    return r ? json::parse(r->body) : nullptr;
  }
  httplib::Result arquivo(const std::string& nome, httplib::Headers extra = {}) {
    extra.insert(h.begin(), h.end());
    return cli->Get("/voz/arquivo/" + nome, extra);
  }
};
}  // namespace

TEST_F(VozConjuntoPrograma, BaixaMostraOProgressoEServeOsArquivos) {
  // Slows each block down so that polling catches the download halfway; at full speed the progress
  // check below could see only its end.
  repo.porBloco = 15ms;
  iniciar();
  json e = estado();
  EXPECT_EQ(e["pronto"], false);
  EXPECT_EQ(e["total"], 0);
  ASSERT_TRUE(e["nativo"].is_object());

  auto r = cli->Post("/voz/baixar", h, "", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
  r = cli->Post("/voz/baixar", h, "", "text/plain");  // one runs: nothing more starts
  EXPECT_EQ(r->body, "ok");
  std::vector<int64_t> feitos;
  ASSERT_TRUE(apoio::esperar([&] {
    json x = estado();
    feitos.push_back(x["feito"]);
    // Both are needed: "baixando" is also false before a download begins and after one that
    // failed.
    return x["baixando"] == false && x["pronto"] == true;
  }, 30s)) << t.log();
  // Progress may stand still between two polls but must never go back.
  EXPECT_TRUE(std::is_sorted(feitos.begin(), feitos.end()));
  EXPECT_GT(std::set<int64_t>(feitos.begin(), feitos.end()).size(), 3u) << "the page sees the bytes arrive";
  e = estado();
  EXPECT_EQ(e["feito"], 2'000'000 + 22 + 22);
  EXPECT_EQ(e["total"], e["feito"]);
  EXPECT_EQ(e["erro"], "");
  // One request for each of the three files, which also shows that the second "/voz/baixar"
  // started no download of its own.
  EXPECT_EQ(repo.pedidos(), 3u);
  EXPECT_EQ(apoio::lerTudo(t.base() + "/voz/encoder_model_int8.onnx"), janela["onnx/encoder_model_int8.onnx"]);

  // complete: nothing more is asked of the repository
  r = cli->Post("/voz/baixar", h, "", "text/plain");
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(estado()["pronto"], true);
  EXPECT_EQ(repo.pedidos(), 3u);
  r = cli->Get("/voz/baixar", h);
  EXPECT_EQ(r->status, 405);

  r = arquivo("tokenizer.json");
  ASSERT_TRUE(r && r->status == 200);
  EXPECT_EQ(r->body, janela["tokenizer.json"]);
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(r->get_header_value("Cross-Origin-Resource-Policy"), "same-origin");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  // Both ends of a byte range are included, so 2 to 7 is six bytes.
  r = arquivo("tokenizer.json", {{"Range", "bytes=2-7"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, janela["tokenizer.json"].substr(2, 6));
  // The server's own date is sent back unchanged, which must count as not modified.
  std::string data = arquivo("tokenizer.json")->get_header_value("Last-Modified");
  ASSERT_FALSE(data.empty());
  r = arquivo("tokenizer.json", {{"If-Modified-Since", data}});
  EXPECT_EQ(r->status, 304);
  EXPECT_TRUE(r->body.empty());
  // The first name belongs to the native set only and the other two to neither set: this route
  // serves just the window set's names.
  for (const char* nome : {"config.json", "decoder_model_merged_int8.onnx", "x.json"}) {
    r = arquivo(nome);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << nome;
    EXPECT_EQ(r->body, "404 page not found\n") << nome;
  }
  fs::remove(t.base() + "/voz/generation_config.json");  // a name of the set whose file is missing
  EXPECT_EQ(arquivo("generation_config.json")->status, 404);
}

TEST_F(VozConjuntoPrograma, DownloadDoNativoLimpaAPasta) {
  // A folder whose name ends like a model file, to show that the cleaning leaves folders alone.
  fs::create_directories(nat + "/sub.onnx");
  for (const char* n : {"decoder_model_merged_int8.onnx", "decoder_model_merged_int8.onnx.baixando", "velho.json", "notas.txt",
                        "tavik-encoder.onnx"})
    std::ofstream(nat + "/" + n) << "x";
  iniciar({{"TAVIK_ISOLAR", "0"}});
  auto r = cli->Post("/voz/nativo/baixar", h, "", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
  ASSERT_TRUE(apoio::esperar([&] {
    json n = estado()["nativo"];
    return n["pronto"] == true && n["baixando"] == false;
  }, 30s)) << t.log();
  std::set<std::string> ficaram;
  for (const auto& e : fs::directory_iterator(nat)) ficaram.insert(e.path().filename().string());
  // Gone are the old decoder, its partial file and velho.json, none of them in the set. The text
  // file and tavik-encoder.onnx stay, though the set does not list them either.
  EXPECT_EQ(ficaram, (std::set<std::string>{"encoder_model_int8.onnx", "config.json", "notas.txt", "sub.onnx",
                                            "tavik-encoder.onnx"}));
  // A complete set is not enough here: iniciar passes TAVIK_VOZ_NATIVA as "0".
  EXPECT_EQ(estado()["nativo"]["possivel"], false);

  // isolation off: the files go without the resource policy
  fs::create_directories(t.base() + "/voz");
  // Two bytes where the set lists 22: the file is still expected to be served, so the route does
  // not wait for an intact set.
  std::ofstream(t.base() + "/voz/tokenizer.json") << "{}";
  r = arquivo("tokenizer.json");
  ASSERT_TRUE(r && r->status == 200);
  EXPECT_FALSE(r->has_header("Cross-Origin-Resource-Policy"));
}
