// Dictation in the real program, with the library from the npm package and the small test set as
// the native model: transcription corrected by the built-in table and a learned pair, chunks,
// body limits, one dictation after another, idle and asked release, the reasons of a refusal,
// the sample and the measurement.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "tests/apoio/cliente.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/data/apoio_contas.hpp"
#include "tests/dictation/apoio_ia.hpp"
#include "tests/dictation/apoio_voz.hpp"
#include "tests/fakes/repositorio_voz.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
const char* const arquivosNat[] = {"encoder_model_int8.onnx", "decoder_model_merged_q4.onnx", "tokenizer.json",
                                   "generation_config.json", "config.json"};

std::string sha256sum(const std::string& caminho) {
  return apoio::rodar({"sha256sum", caminho}).texto.substr(0, 64);
}

std::string corpoDe(const std::vector<float>& v) {
  std::string b(v.size() * 4, '\0');
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

struct VozPrograma : apoio::BaseDeContas {
  apoio::Tavik t;
  std::unique_ptr<httplib::Client> cli;
  httplib::Headers h;
  std::string modelo;  // the native set's folder

  void SetUp() override {
    apoio::BaseDeContas::SetUp();
    t.local = raiz;
    ASSERT_FALSE(apoio_voz::conjunto().empty());
    modelo = apoio_voz::pastaModelo("ditado");
  }
  void TearDown() override {
    fs::remove_all(modelo);
    apoio::BaseDeContas::TearDown();
  }
  // The native set's table as this folder has it.
  std::string tabela(const std::vector<std::string>& nomes = {std::begin(arquivosNat), std::end(arquivosNat)}) {
    nlohmann::json nativo = nlohmann::json::array();
    for (const auto& n : nomes)
      nativo.push_back({{"nome", n}, {"remoto", n}, {"sha256", sha256sum(modelo + "/" + n)},
                        {"tam", fs::file_size(modelo + "/" + n)}});
    std::string arq = raiz + "/conjuntos.json";
    std::ofstream(arq) << nlohmann::json{{"nativo", nativo}}.dump();
    return arq;
  }
  void iniciar(std::map<std::string, std::string> extra = {}) {
    entrou("ana_1", apoio::servico);
    extra["TAVIK_NUVEM"] = apoio::servico;
    extra["XDG_CONFIG_HOME"] = raiz + "/config";
    extra["TAVIK_ORT"] = apoio_ia::arquivoORT;
    if (!extra.contains("TAVIK_VOZ_CONJUNTOS")) extra["TAVIK_VOZ_CONJUNTOS"] = tabela();
    if (!extra.contains("TAVIK_VOZ_NAT_PASTA")) extra["TAVIK_VOZ_NAT_PASTA"] = modelo;
    if (!extra.contains("TAVIK_VOZ_LIVRE_MB")) extra["TAVIK_VOZ_LIVRE_MB"] = "0";
    ASSERT_TRUE(t.iniciar(extra)) << t.log();
    cli = std::make_unique<httplib::Client>(apoio::cliente("127.0.0.1", t.porta));
    h = {{"X-Tavik", t.segredo()}};
  }
  httplib::Result post(const std::string& rota, const std::string& corpo = "",
                       const std::string& tipo = "application/octet-stream") {
    return cli->Post(rota, h, corpo, tipo.c_str());
  }
  nlohmann::json estado() {
    auto r = cli->Get("/voz/estado", h);
    EXPECT_TRUE(r && r->status == 200);
    return r ? nlohmann::json::parse(r->body) : nullptr;
  }
  nlohmann::json erro(const std::string& rota, const std::string& corpo = "") {
    auto r = post(rota, corpo);
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 503) << r->body;
    return nlohmann::json::parse(r->body, nullptr, false);
  }
};
}  // namespace

TEST_F(VozPrograma, TranscreveCorrigeEJuntaTrechos) {
  iniciar();
  nlohmann::json n = estado()["nativo"];
  EXPECT_EQ(n["possivel"], true) << n;
  EXPECT_EQ(n["pronto"], true);
  EXPECT_EQ(n["carregado"], false);
  EXPECT_EQ(n["limite_mb"], 0);
  EXPECT_FALSE(n.contains("motivo"));
  int64_t tamanho = 0;
  for (const char* a : arquivosNat) tamanho += int64_t(fs::file_size(modelo + "/" + a));
  EXPECT_EQ(n["tamanho"], tamanho);

  // a learned pair whose correct form the fixed prompt holds already: the prompt stays as the
  // test set's table expects it
  auto r = post("/voz/aprendidas", R"({"acao":"mao","de":"ipoclorito","para":"hipoclorito"})", "application/json");
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");

  r = post("/voz/nativo/transcrever", corpoDe(apoio_voz::fala(48'000)));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body << t.log();
  auto um = nlohmann::json::parse(r->body);
  EXPECT_EQ(um["texto"], "Guta-percha e hipoclorito");
  EXPECT_EQ(um["n"], 22);
  EXPECT_EQ(estado()["nativo"]["carregado"], true);
  EXPECT_NE(t.log().find("ditado no programa: modelo aberto em "), std::string::npos);

  // 40 s: two chunks, joined by a space; "lp" their mean, "semFala" the smaller
  r = post("/voz/nativo/transcrever", corpoDe(apoio_voz::fala(640'000)));
  ASSERT_TRUE(r && r->status == 200);
  auto dois = nlohmann::json::parse(r->body);
  EXPECT_EQ(dois["texto"], "Guta-percha e hipoclorito Guta-percha e hipoclorito");
  EXPECT_EQ(dois["n"], 44);
  EXPECT_NEAR(dois["lp"].get<double>(), um["lp"].get<double>(), 1e-6);
  EXPECT_NEAR(dois["semFala"].get<double>(), um["semFala"].get<double>(), 1e-6);
  ASSERT_EQ(dois["ms"].size(), 3u);

  // body limits
  struct Caso {
    size_t bytes;
    int status;
    const char* texto;
  } casos[] = {{7'680'004, 400, "trecho longo demais\n"}, {6, 400, "áudio inválido\n"}, {2, 400, "áudio inválido\n"},
               {7'680'000, 200, nullptr}};
  for (const auto& c : casos) {
    r = post("/voz/nativo/transcrever", std::string(c.bytes, '\0'));
    ASSERT_TRUE(r) << c.bytes;
    EXPECT_EQ(r->status, c.status) << c.bytes;
    if (c.texto) EXPECT_EQ(r->body, c.texto);
  }

  // two at once: answered one after the other, each whole
  auto a = std::async(std::launch::async, [&] {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    return c.Post("/voz/nativo/transcrever", h, corpoDe(apoio_voz::fala(48'000)), "application/octet-stream");
  });
  r = post("/voz/nativo/transcrever", corpoDe(apoio_voz::fala(48'000)));
  auto r2 = a.get();
  ASSERT_TRUE(r && r2);
  EXPECT_EQ(nlohmann::json::parse(r->body)["texto"], "Guta-percha e hipoclorito");
  EXPECT_EQ(nlohmann::json::parse(r2->body)["texto"], "Guta-percha e hipoclorito");

  r = cli->Get("/voz/nativo/carregar", h);
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->body, "use POST\n");
  r = post("/voz/nativo/soltar");
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(estado()["nativo"]["carregado"], false);
  EXPECT_NE(t.log().find("ditado no programa: modelo solto (pedido)"), std::string::npos);
  post("/voz/nativo/soltar");  // nothing loaded: nothing logged
  EXPECT_EQ(apoio::vezes(t.log(), "modelo solto"), 1u);

  // the measurement loads again and reports every key
  r = post("/voz/nativo/medir");
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
  auto m = nlohmann::json::parse(r->body);
  for (const char* k : {"ok", "motor", "audio_s", "proc_s", "por_s", "carregar_ms", "mem_mb", "pico_mb", "livre_mb",
                        "threads", "texto", "ms"})
    EXPECT_TRUE(m.contains(k)) << k;
  EXPECT_EQ(m["motor"], "programa");
  EXPECT_NEAR(m["audio_s"].get<double>(), 12.0975, 1e-9);
  EXPECT_EQ(m["texto"], "Guta-percha e hipoclorito");
  EXPECT_GT(m["carregar_ms"].get<long long>() + 1, 0);

  r = cli->Get("/voz/amostra", h);
  ASSERT_TRUE(r && r->status == 200);
  EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
  ASSERT_EQ(r->body.size(), 774'240u);
  std::vector<float> v(r->body.size() / 4);
  std::memcpy(v.data(), r->body.data(), r->body.size());
  float maior = 0;
  for (float x : v) {
    ASSERT_TRUE(x >= -1.0f && x <= 1.0f) << x;
    maior = std::max(maior, std::fabs(x));
  }
  EXPECT_GT(maior, 0.5f);  // speech, not silence
}

// A clinic's way to the model: the set is downloaded from the repository into an empty folder,
// checked against the digests the build carries, and the engine loads what came.
TEST_F(VozPrograma, BaixadoDoRepositorioCarregaETranscreve) {
  // the test set's graphs keep their weights beside them
  std::vector<std::string> nomes(std::begin(arquivosNat), std::end(arquivosNat));
  nomes.insert(nomes.end(), {"encoder_model_int8.onnx_data", "tabela.bin"});
  falso::RepositorioVoz repo;
  for (const auto& n : nomes) repo.arquivos["nat/" + n] = apoio::lerTudo(modelo + "/" + n);
  ASSERT_TRUE(repo.iniciar());
  const std::string vazia = raiz + "/modelo-baixado";
  iniciar({{"TAVIK_VOZ_NAT_PASTA", vazia}, {"TAVIK_VOZ_NAT_FONTE", repo.url("/nat/")},
           {"TAVIK_VOZ_CONJUNTOS", tabela(nomes)}});
  EXPECT_EQ(estado()["nativo"]["pronto"], false);
  EXPECT_EQ(erro("/voz/nativo/carregar")["motivo"], "modelo");

  auto r = post("/voz/nativo/baixar");
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
  ASSERT_TRUE(apoio::esperar([&] {
    auto n = estado()["nativo"];
    return n["pronto"] == true && n["baixando"] == false;
  })) << t.log();
  EXPECT_EQ(repo.pedidos(), nomes.size());
  for (const auto& n : nomes) EXPECT_EQ(sha256sum(vazia + "/" + n), sha256sum(modelo + "/" + n)) << n;

  r = post("/voz/nativo/transcrever", corpoDe(apoio_voz::fala(48'000)));
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "") << t.log();
  EXPECT_EQ(nlohmann::json::parse(r->body)["texto"], "Guta-percha e ipoclorito");  // no learned pair here
}

TEST_F(VozPrograma, SoltoDepoisDoPeriodoOcioso) {
  using Relogio = std::chrono::steady_clock;
  const auto periodo = 2s;
  iniciar({{"TAVIK_VOZ_OCIOSO", "2s"}});
  auto r = post("/voz/nativo/carregar");
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
  EXPECT_EQ(nlohmann::json::parse(r->body)["ok"], true);
  // a release counted from the load comes by this moment
  const auto pelaCarga = Relogio::now() + periodo;
  // used again before the period ends: the release waits for a whole period after this use
  std::this_thread::sleep_for(1s);
  const auto pelaUso = Relogio::now() + periodo;
  r = post("/voz/nativo/transcrever", corpoDe(apoio_voz::fala(16'000)));
  ASSERT_TRUE(r && r->status == 200);
  std::this_thread::sleep_until(pelaCarga + 300ms);
  const auto e = estado();
  // only a state read before the period after the use ended tells: a slow machine may not get one
  if (Relogio::now() < pelaUso) {
    EXPECT_EQ(e["nativo"]["carregado"], true) << "released a period after the load";
  }
  EXPECT_TRUE(apoio::esperar([&] { return estado()["nativo"]["carregado"] == false; }));
  // the state turns before the release is logged
  EXPECT_TRUE(apoio::esperar([&] { return t.log().find("modelo solto (parado)") != std::string::npos; }));
}

TEST_F(VozPrograma, MotivosDaRecusa) {
  iniciar({{"TAVIK_VOZ_LIVRE_MB", "100000000"}});
  auto e = erro("/voz/nativo/carregar");
  EXPECT_EQ(e, (nlohmann::json{{"erro", "pouca memória livre"}, {"motivo", "memoria"}}));
  EXPECT_NE(t.log().find("MB livres, menos que 100000000 MB; fica o da janela"), std::string::npos);
}

TEST_F(VozPrograma, ModeloFaltandoOuMudado) {
  iniciar();
  const std::string tok = modelo + "/tokenizer.json";
  std::string bytes = apoio::lerTudo(tok);
  fs::remove(tok);
  EXPECT_EQ(estado()["nativo"]["pronto"], false);
  EXPECT_EQ(erro("/voz/nativo/carregar"),
            (nlohmann::json{{"erro", "o modelo do ditado não está baixado"}, {"motivo", "modelo"}}));
  bytes[5] ^= 1;
  std::ofstream(tok, std::ios::binary) << bytes;
  EXPECT_EQ(estado()["nativo"]["pronto"], true);  // sizes only
  EXPECT_EQ(erro("/voz/nativo/transcrever", std::string(64, '\0'))["motivo"], "erro");
}

TEST_F(VozPrograma, BibliotecaDesligada) {
  iniciar({{"TAVIK_VOZ_NATIVA", "0"}});
  auto n = estado()["nativo"];
  EXPECT_EQ(n["possivel"], false);
  EXPECT_EQ(n["motivo"], "desligado (TAVIK_VOZ_NATIVA=0)");
  EXPECT_EQ(erro("/voz/nativo/carregar")["motivo"], "biblioteca");
}
