// The speech-model sets' download against a stand-in repository on loopback: resumption with a
// range, a server that ignores it, a stalled connection, too many bytes, wrong bytes, attempts
// without progress and their pauses, a partial file already whole, and a set already complete.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/log.hpp"
#include "dictation/voz.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/fakes/repositorio_voz.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// The digest by the OpenSSL library, in the process: no sha256sum tool runs on Windows.
std::string sha256sum(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // A failed digest comes back as an empty string, the same value a set line has when its digest
  // is unknown, so such a failure would show up as a refused download.
  if (EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr) != 1) return "";
  static const char hex[] = "0123456789abcdef";
  std::string r;
  // The high half of each byte goes first, in lower-case letters: 0xAF becomes "af".
  for (unsigned int i = 0; i < n; ++i) r += {hex[d[i] >> 4], hex[d[i] & 15]};
  return r;
}

// The fixed seed gives the same bytes on every run; only the low eight bits of each generated
// number are kept.
std::string aleatorios(size_t n, unsigned semente) {
  std::mt19937 g(semente);
  std::string s(n, '\0');
  for (auto& c : s) c = char(g());
  return s;
}

// Each test gets its own folder and repository. The two files have 700,000 and 3,000 bytes, which
// is where the totals of 703,000 come from.
struct VozBaixar : ::testing::Test {
  falso::RepositorioVoz repo;
  std::string raiz = apoio::pastaTemporaria("voz-conjunto");
  // Built from raiz, so it has to stay declared after it. The folder itself is not created here.
  std::string pasta = raiz + "/voz";
  std::string modelo = aleatorios(700'000, 1), tokenizador = aleatorios(3'000, 2);
  std::vector<VozArquivo> linhas;
  // Every pause the download asks for, in order; an empty list means that no attempt had to wait.
  std::vector<std::chrono::milliseconds> pausas;
  // The timings are shared by the whole process, so this copy, taken before SetUp changes them,
  // lets TearDown put them back for other tests.
  VozTempos antes = vozTempos();

  void SetUp() override {
    repo.arquivos = {{"onnx/encoder_model_int8.onnx", modelo}, {"tokenizer.json", tokenizador}};
    ASSERT_TRUE(repo.iniciar());
    linhas = {{"encoder_model_int8.onnx", "onnx/encoder_model_int8.onnx", sha256sum(modelo), int64_t(modelo.size())},
              {"tokenizer.json", "tokenizer.json", sha256sum(tokenizador), int64_t(tokenizador.size())}};
    vozTempos().parado = 400ms;
    // Records the pause and returns at once, so a test with 90 seconds of pauses takes no such
    // time. The lambda holds this fixture's address and must not outlive it.
    vozTempos().pausar = [this](std::stop_token, std::chrono::milliseconds d) {
      pausas.push_back(d);
      return true;
    };
    logAbrir(raiz + "/tavik.log");
  }
  void TearDown() override {
    // The log lies inside raiz and is closed before the folder goes, since Windows normally
    // refuses to delete an open file.
    logFechar();
    vozTempos() = antes;
    fs::remove_all(raiz);
  }
  // A new object on every call, built from linhas as they are then: what it knows of earlier
  // downloads it has to find on disk, and a test may change linhas first.
  std::unique_ptr<VozConjunto> conjunto() { return std::make_unique<VozConjunto>(linhas, repo.url("/"), pasta); }
  VozEstado baixar() {
    auto c = conjunto();
    c->baixar();
    return c->estado();
  }
  std::string ler(const std::string& nome) const { return apoio::lerTudo(pasta + "/" + nome); }
  void escrever(const std::string& nome, const std::string& bytes) const {
    fs::create_directories(pasta);
    // Binary mode keeps Windows from altering line-end bytes. The temporary stream closes at the
    // end of the statement, so the file is complete for the next step.
    std::ofstream(pasta + "/" + nome, std::ios::binary) << bytes;
  }
  std::string log() const { return apoio::lerTudo(raiz + "/tavik.log"); }
  void conferirInteiro(const VozEstado& e) {
    EXPECT_EQ(e.erro, "");
    EXPECT_FALSE(e.baixando);
    EXPECT_EQ(e.total, 703'000);
    EXPECT_EQ(e.feito, 703'000);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 700,000 random bytes.
    EXPECT_TRUE(ler("encoder_model_int8.onnx") == modelo);
    EXPECT_TRUE(ler("tokenizer.json") == tokenizador);
    EXPECT_FALSE(fs::exists(pasta + "/encoder_model_int8.onnx.baixando"));
    EXPECT_TRUE(conjunto()->pronto());
  }
};
}  // namespace

TEST_F(VozBaixar, ConexaoCortadaContinuaComFaixa) {
  repo.cortarEm = 300'000;
  conferirInteiro(baixar());
  // One entry per request, empty when no range was asked: the model from the start, the model from
  // byte 300,000, then the tokenizer.
  EXPECT_EQ(repo.faixas(), (std::vector<std::string>{"", "bytes=300000-", ""}));
  EXPECT_NE(log().find("download: a conexão caiu no meio ("), std::string::npos) << log();
  EXPECT_TRUE(pausas.empty());  // bytes arrived: the next attempt goes at once
}

TEST_F(VozBaixar, ServidorQueIgnoraAFaixaRecomeca) {
  // With these 1,000 bytes kept in front of a full reply the file would reach 701,000 bytes; the
  // download has to drop them and use that same reply, as only two requests are expected.
  escrever("encoder_model_int8.onnx.baixando", modelo.substr(0, 1000));
  repo.ignorarFaixa = true;
  conferirInteiro(baixar());
  EXPECT_EQ(repo.faixas(), (std::vector<std::string>{"bytes=1000-", ""}));
}

TEST_F(VozBaixar, ConexaoParadaCortadaPeloVigia) {
  repo.pararEm = 200'000;
  // Far longer than the 400 ms limit set in SetUp, so the client has to give up on the connection
  // by itself.
  repo.pararPor = 20s;
  conferirInteiro(baixar());
  EXPECT_EQ(repo.faixas(), (std::vector<std::string>{"", "bytes=200000-", ""}));
  EXPECT_NE(log().find("download: a conexão caiu no meio (nada chegou em 400 ms)"), std::string::npos) << log();
}

TEST_F(VozBaixar, BytesDemaisDescartadosNaVezSeguinte) {
  repo.sobra = 70'000;
  conferirInteiro(baixar());
  // The second request has no range although a partial file was there: 770,000 bytes cannot be a
  // beginning of a 700,000-byte file. The third is the tokenizer's.
  EXPECT_EQ(repo.faixas(), (std::vector<std::string>{"", "", ""}));
  EXPECT_NE(log().find("download: o arquivo veio maior que o esperado"), std::string::npos);
  EXPECT_EQ(pausas, std::vector<std::chrono::milliseconds>{3s});  // the bytes past the end were no progress
  // Without this the 3 s pause above would head the list compared below.
  pausas.clear();

  // a server that always sends too much ends the download instead of starting it over forever
  fs::remove_all(pasta);
  repo.sempreSobra = true;
  repo.sobra = 70'000;
  auto e = baixar();
  EXPECT_EQ(e.erro, "o arquivo veio maior que o esperado; o que já chegou fica guardado e continua na próxima vez");
  // Five attempts have four pauses between them, each 3 s times the square of the attempt's
  // number: 3, 12, 27, 48.
  EXPECT_EQ(pausas, (std::vector<std::chrono::milliseconds>{3s, 12s, 27s, 48s}));
}

TEST_F(VozBaixar, BytesErradosNaoFicam) {
  std::string outro = tokenizador;
  // One bit flipped and the size unchanged, so only the digest can tell the difference.
  outro[10] ^= 1;
  repo.arquivos["tokenizer.json"] = outro;
  auto e = baixar();
  EXPECT_EQ(e.erro, "o arquivo tokenizer.json chegou diferente do esperado");
  // The model stays counted, while the 3,000 refused bytes are taken out of the progress.
  EXPECT_EQ(e.feito, 700'000);
  EXPECT_FALSE(fs::exists(pasta + "/tokenizer.json"));
  EXPECT_FALSE(fs::exists(pasta + "/tokenizer.json.baixando"));
  EXPECT_NE(log().find("voz: tokenizer.json o arquivo tokenizer.json chegou diferente do esperado"), std::string::npos);
}

TEST_F(VozBaixar, CincoTentativasSemProgresso) {
  escrever("encoder_model_int8.onnx.baixando", modelo.substr(0, 1000));
  repo.status = 503;
  auto e = baixar();
  EXPECT_EQ(e.erro, "o servidor respondeu 503; o que já chegou fica guardado e continua na próxima vez");
  EXPECT_EQ(pausas, (std::vector<std::chrono::milliseconds>{3s, 12s, 27s, 48s}));
  // Every attempt asks from the same byte: the body of a 503 reply must never be added to the
  // partial file.
  EXPECT_EQ(repo.faixas(), std::vector<std::string>(5, "bytes=1000-"));
  EXPECT_EQ(ler("encoder_model_int8.onnx.baixando"), modelo.substr(0, 1000));
  EXPECT_FALSE(e.baixando);

  // the next download continues from what is there
  repo.status = 0;
  pausas.clear();
  conferirInteiro(baixar());
  // Index 5 is the sixth request, the first one after the five failures.
  EXPECT_EQ(repo.faixas().at(5), "bytes=1000-");
}

TEST_F(VozBaixar, SemConexao) {
  // A port that was free a moment ago, with nothing listening, makes each connection fail.
  auto c = std::make_unique<VozConjunto>(linhas, "http://127.0.0.1:" + std::to_string(apoio::portaLivre()) + "/", pasta);
  c->baixar();
  // Only the two ends of the message are compared; the cause between the brackets is left open.
  EXPECT_TRUE(c->estado().erro.starts_with("sem conexão com a internet (")) << c->estado().erro;
  EXPECT_TRUE(c->estado().erro.ends_with("); o que já chegou fica guardado e continua na próxima vez"));
  EXPECT_EQ(pausas.size(), 4u);
}

TEST_F(VozBaixar, ParcialInteiroConferidoSemPedido) {
  // All 700,000 bytes are there under the partial name, so a range would have nothing left to ask
  // for; the digest alone decides, and the file takes its final name.
  escrever("encoder_model_int8.onnx.baixando", modelo);
  escrever("tokenizer.json", tokenizador);
  conferirInteiro(baixar());
  EXPECT_EQ(repo.pedidos(), 0u);
}

TEST_F(VozBaixar, ConjuntoCompletoEByteTrocado) {
  escrever("encoder_model_int8.onnx", modelo);
  escrever("tokenizer.json", tokenizador);
  EXPECT_TRUE(conjunto()->pronto());
  conferirInteiro(baixar());
  EXPECT_EQ(repo.pedidos(), 0u);

  // one byte changed, same size: hashed again, not intact, downloaded anew from the start
  std::string mudado = modelo;
  mudado[123] ^= 0x40;
  escrever("encoder_model_int8.onnx", mudado);
  // The rewrite keeps the size and could fall within the same clock tick as the first one, so the
  // time is moved 5 s ahead to make sure that it differs.
  fs::last_write_time(pasta + "/encoder_model_int8.onnx", fs::file_time_type::clock::now() + 5s);
  EXPECT_FALSE(conjunto()->pronto());
  // Being present asks less than being ready: the files are there, though one has the wrong
  // digest.
  EXPECT_TRUE(conjunto()->presente());
  conferirInteiro(baixar());
  // The tokenizer was still intact and is not asked for again.
  EXPECT_EQ(repo.faixas(), std::vector<std::string>{""});
}

TEST_F(VozBaixar, SemResumosNadaSeBaixa) {
  // One missing digest stops the whole set, including the model, whose digest is known.
  linhas[1].sha256.clear();
  auto e = baixar();
  EXPECT_EQ(e.erro, vozSemResumos);
  EXPECT_EQ(repo.pedidos(), 0u);
  escrever("tokenizer.json", tokenizador);
  escrever("encoder_model_int8.onnx", modelo);
  EXPECT_FALSE(conjunto()->pronto());  // never intact without its digest
}

// A build's digests file, as a vendor's build names it beside the models' host.
TEST(VozResumos, ArquivoDaCompilacao) {
  const std::string a(64, 'a'), b(64, 'b');
  // Fresh tables for each case, because applying the digests writes into them.
  auto tabelas = [] {
    return std::pair{std::vector<VozArquivo>{{"enc.onnx", "onnx/enc.onnx", "", 10}, {"tok.json", "tok.json", "", 2}},
                     std::vector<VozArquivo>{{"config.json", "config.json", "", 3}}};
  };
  // Blank text and empty sets are accepted, so a file may be left without a digest; an unknown
  // name, a missing set or upper-case digits are refused.
  struct Caso {
    std::string texto;
    std::string erro;  // empty: applied
  } casos[] = {
      {"", ""},
      {"  \n", ""},
      {R"({"janela": {"enc.onnx": ")" + a + R"(", "tok.json": ")" + b + R"("}, "nativo": {"config.json": ")" + a + R"("}})", ""},
      {R"({"janela": {}, "nativo": {}})", ""},
      {"[1]", "os resumos dos modelos de voz não são um objeto JSON"},
      {"{", "os resumos dos modelos de voz não são um objeto JSON"},
      {R"({"janela": {}})", "os resumos não têm o conjunto \"nativo\""},
      {R"({"janela": {"outro.onnx": ")" + a + R"("}, "nativo": {}})", "o conjunto \"janela\" não tem o arquivo outro.onnx"},
      {R"({"janela": {"enc.onnx": "ABC"}, "nativo": {}})", "o resumo de janela/enc.onnx não é um SHA-256"},
      {R"({"janela": {"enc.onnx": ")" + std::string(64, 'A') + R"("}, "nativo": {}})", "o resumo de janela/enc.onnx não é um SHA-256"},
  };
  for (const auto& c : casos) {
    auto [janela, nativo] = tabelas();
    auto r = vozAplicarResumos(c.texto, janela, nativo);
    if (c.erro.empty()) {
      // The streamed text is evaluated only on failure, so error() is not reached when the result
      // holds a value.
      EXPECT_TRUE(r) << c.texto << ": " << r.error().msg;
    } else {
      ASSERT_FALSE(r) << c.texto;
      EXPECT_EQ(r.error().msg, c.erro);
    }
  }
  auto [janela, nativo] = tabelas();
  // Index 2 is the text with a digest for every file; moving the cases around breaks these checks.
  ASSERT_TRUE(vozAplicarResumos(casos[2].texto, janela, nativo));
  EXPECT_EQ(janela[0].sha256, a);
  EXPECT_EQ(janela[1].sha256, b);
  EXPECT_EQ(nativo[0].sha256, a);
  EXPECT_EQ(janela[0].tam, 10);  // names and sizes stay the build's own
}
