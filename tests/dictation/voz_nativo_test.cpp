// The Whisper engine with the real ONNX Runtime library on a small model set of the same shape
// (voz_modelo.py): its decoder reads the next token from a table by absolute position and by the
// length of the cross-attention cache (the encoder's frames / 2), so a wrong window, a dropped
// cache or a wrong position yields another text.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/json.hpp"
#include "dictation/voz_nativo.hpp"
#include "tests/dictation/apoio_voz.hpp"

namespace {
namespace fs = std::filesystem;
using apoio_voz::Contador;

const OrtAPI& ortReal() {
  static const auto api = ortAbrir(TAVIK_ORT_TESTE);
  return *api;
}

json esperado() { return json::parse(apoio::lerTudo(apoio_voz::conjunto() + "/esperado.json")); }

void gravar(const std::string& caminho, const std::string& texto) {
  fs::remove(caminho);
  std::ofstream(caminho, std::ios::binary) << texto;
}

// The folder's tokenizer with one text changed everywhere (an added token renamed).
void trocarNoTokenizador(const std::string& pasta, const std::string& de, const std::string& para) {
  std::string t = apoio::lerTudo(pasta + "/tokenizer.json");
  for (size_t p = 0; (p = t.find(de, p)) != std::string::npos; p += para.size()) t.replace(p, de.size(), para);
  gravar(pasta + "/tokenizer.json", t);
}

class VozMotor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(apoio_voz::conjunto().empty()) << "python3-onnx e numpy fazem o conjunto";
    ASSERT_TRUE(ortReal().fn[0]);
    vozGrafosLevados() = {};
    api = Contador::sobre(ortReal());
  }
  void TearDown() override { vozGrafosLevados() = {}; }

  Resultado<VozResultado> transcrever(const std::string& pasta, size_t amostras) {
    auto m = vozNovoMotor(api, pasta, 1);
    if (!m) return std::unexpected(m.error());
    return (*m)->transcrever(apoio_voz::fala(amostras));
  }
  OrtAPI api;
};

TEST_F(VozMotor, AJanelaDoCodificadorSegueOAudioEOGrafoNosso) {
  struct Caso {
    size_t amostras;
    int grafo;  // 1: carried for the set's digest; 2: for another digest
    const char* texto;
  } casos[] = {
      {48'000, 1, "1000 quadros"},   // 3 s: the 10 s minimum window
      {448'000, 1, "2950 quadros"},  // 28 s: 2,800 + 151, even
      {447'680, 1, "2948 quadros"},  // 2,798 + 151 = 2,949: down to even
      {447'840, 1, "2950 quadros"},  // 2,799 + 151
      {48'000, 2, "3000 quadros"},   // our graph was made for another file: the downloaded one runs
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.amostras) + " amostras, grafo " + std::to_string(c.grafo));
    apoio_voz::levarEncoder(c.grafo == 1);
    std::string pasta = apoio_voz::pastaModelo("quadros");
    auto r = transcrever(pasta, c.amostras);
    ASSERT_TRUE(r) << r.error().msg;
    EXPECT_EQ(r->Texto, c.texto);
    EXPECT_EQ(r->N, 12);
    EXPECT_EQ(fs::exists(pasta + "/" + vozGrafoEncoder), c.grafo == 1);
    EXPECT_FALSE(fs::exists(pasta + "/" + vozGrafoDecoder));
    EXPECT_EQ(Contador::vivos, 0);
    fs::remove_all(pasta);
  }
}

TEST_F(VozMotor, OGrafoNossoEscritoAoLadoEReescritoQuandoMuda) {
  apoio_voz::levarEncoder();
  std::string pasta = apoio_voz::pastaModelo("quadros");
  const std::string& nosso = vozGrafosLevados()[0]->bytes;
  auto m = vozNovoMotor(api, pasta, 1);
  ASSERT_TRUE(m) << m.error().msg;
  EXPECT_TRUE((*m)->janelaVar);
  EXPECT_EQ(apoio::lerTudo(pasta + "/" + vozGrafoEncoder), nosso);
  m->reset();
  std::string mudado = nosso;
  mudado[mudado.size() / 2] ^= 1;
  gravar(pasta + "/" + vozGrafoEncoder, mudado);
  m = vozNovoMotor(api, pasta, 1);
  ASSERT_TRUE(m) << m.error().msg;
  EXPECT_EQ(apoio::lerTudo(pasta + "/" + vozGrafoEncoder), nosso);
  auto r = (*m)->transcrever(apoio_voz::fala(48'000));
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(r->Texto, "1000 quadros");
  fs::remove_all(pasta);
}

TEST_F(VozMotor, UmTokenEOFimDaoLpESemFalaComoONumpy) {
  const json e = esperado();
  struct Caso {
    const char* semFalaComo;  // the no-speech token's text in the vocabulary
    bool conta;
  } casos[] = {{"<|nospeech|>", true}, {"<|nocaptions|>", true}, {"<|semnome|>", false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.semFalaComo);
    std::string pasta = apoio_voz::pastaModelo("lp");
    apoio_voz::levarEncoder();
    trocarNoTokenizador(pasta, "<|nospeech|>", c.semFalaComo);
    auto r = transcrever(pasta, 48'000);
    ASSERT_TRUE(r) << r.error().msg;
    EXPECT_EQ(r->Texto, "a");
    EXPECT_EQ(r->N, 1);
    EXPECT_NEAR(r->Lp, e["lp"].get<double>(), 1e-9);
    EXPECT_NEAR(r->SemFala, c.conta ? e["semFala"].get<double>() : 0.0, 1e-9);
    EXPECT_GE(r->Ms[2], 0);
    // the encoder, then the decoder's first step with every output, then only the logits and the
    // self-attention cache (the cross-attention cache of the first step stays)
    EXPECT_EQ(Contador::saidasPedidas, (std::vector<size_t>{1, 17, 9}));
    Contador::saidasPedidas.clear();
    fs::remove_all(pasta);
  }
}

TEST_F(VozMotor, EscolhaPulaSuprimidosEDesempataPeloMenorId) {
  // the highest values sit on "x" (suppressed), " " and the end (suppressed at the start) and on
  // specials above the end; then a tie of "d" and "c"
  apoio_voz::levarEncoder();
  std::string pasta = apoio_voz::pastaModelo("suprimir");
  auto r = transcrever(pasta, 48'000);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(r->Texto, "b c");
  EXPECT_EQ(r->N, 3);
  fs::remove_all(pasta);
}

TEST_F(VozMotor, ParaNaRepeticaoOuNoOrcamento) {
  std::string letras;
  for (int k = 0; k < 224; ++k) letras += "abcdefghijklmnopqrstuvwyz"[k % 25];
  struct Caso {
    const char* cenario;
    size_t amostras;
    int n;
    std::string texto;
  } casos[] = {
      {"repete", 48'000, 13, "1234561234561"},  // the 13th token repeats 6 + 6
      {"letras", 48'000, 68, letras.substr(0, 68)},  // 3 s: 36 + 32 tokens
      {"letras", 448'000, 224, letras},              // 28 s: the 224-token limit
  };
  apoio_voz::levarEncoder();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cenario + std::to_string(c.amostras));
    std::string pasta = apoio_voz::pastaModelo(c.cenario);
    auto r = transcrever(pasta, c.amostras);
    ASSERT_TRUE(r) << r.error().msg;
    EXPECT_EQ(r->N, c.n);
    EXPECT_EQ(r->Texto, c.texto);
    fs::remove_all(pasta);
  }
}

TEST_F(VozMotor, PromptEEspeciaisDoConjunto) {
  const json e = esperado();
  std::string pasta = apoio_voz::pastaModelo("quadros");
  auto m = vozNovoMotor(api, pasta, 2);
  ASSERT_TRUE(m) << m.error().msg;
  // the prompt as numpy's side tokenized it, apart from our tokenizer
  EXPECT_EQ((*m)->prompt, e["prompt"].get<std::vector<int>>());
  EXPECT_EQ(promptAtual(**m), (*m)->prompt);
  const int fim = e["fim"].get<int>();
  EXPECT_EQ((*m)->esp.fim, fim);
  EXPECT_EQ((*m)->esp.inicio, fim + 1);
  EXPECT_EQ((*m)->esp.pt, fim + 3);
  EXPECT_EQ((*m)->esp.antes, fim + 6);
  EXPECT_EQ((*m)->esp.semFala, fim + 7);
  EXPECT_EQ((*m)->faixas, 128);
  EXPECT_EQ((*m)->dimC, 4);
  EXPECT_EQ((*m)->suprimir, (std::vector<int>{'x', '@', fim + 8}));
  EXPECT_EQ((*m)->suprimirIni, (std::vector<int>{' ', fim}));
  EXPECT_FALSE((*m)->janelaVar);
  EXPECT_EQ((*m)->decIn.size(), 19u);
  EXPECT_EQ((*m)->decOut.size(), 17u);
  EXPECT_EQ((*m)->decOut[0], "logits");
  fs::remove_all(pasta);
}

TEST_F(VozMotor, ErrosDeCargaNaoDeixamNadaVivo) {
  struct Caso {
    const char* nome;
    std::function<void(const std::string&)> estragar;
    std::string erro;  // the start of the message
  } casos[] = {
      {"sem config.json", [](const std::string& p) { fs::remove(p + "/config.json"); }, ""},
      {"config.json quebrado", [](const std::string& p) { gravar(p + "/config.json", "{"); }, "config.json: "},
      {"cabeças que não dividem", [](const std::string& p) {
         gravar(p + "/config.json", R"({"num_mel_bins":128,"decoder_attention_heads":3,"d_model":8})");
       }, "config.json do ditado inesperado"},
      {"sem faixas", [](const std::string& p) {
         gravar(p + "/config.json", R"({"decoder_attention_heads":2,"d_model":8})");
       }, "config.json do ditado inesperado"},
      {"supressão que não é lista", [](const std::string& p) {
         gravar(p + "/generation_config.json", R"({"suppress_tokens":"x"})");
       }, "config.json do ditado inesperado"},
      {"sem <|pt|>", [](const std::string& p) { trocarNoTokenizador(p, "<|pt|>", "<|pu|>"); }, "vocabulário sem <|pt|>"},
      {"codificador quebrado", [](const std::string& p) { gravar(p + "/" + vozGrafoEncoder, "nada disso"); }, "codificador: "},
      {"decodificador quebrado", [](const std::string& p) {
         gravar(p + "/decoder_model_merged_q4.onnx", "nada disso");
       }, "decodificador: "},
      {"grafo nosso sem onde escrever", [](const std::string& p) { fs::create_directory(p + "/" + vozGrafoEncoder); }, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    apoio_voz::levarEncoder();
    if (std::string_view(c.nome) == "codificador quebrado")
      vozGrafosLevados()[0]->bytes = "nada disso";  // what the folder gets is what we carry
    std::string pasta = apoio_voz::pastaModelo("quadros");
    c.estragar(pasta);
    auto m = vozNovoMotor(api, pasta, 1);
    ASSERT_FALSE(m);
    EXPECT_FALSE(m.error().msg.empty());
    EXPECT_TRUE(m.error().msg.starts_with(c.erro)) << m.error().msg;
    EXPECT_EQ(Contador::vivos, 0);
    fs::remove_all(pasta);
  }
}

TEST_F(VozMotor, CadaChamadaQueFalhaSoltaTudo) {
  apoio_voz::levarEncoder();
  std::string pasta = apoio_voz::pastaModelo("lp");
  // every counted call of loading fails once in turn, until loading gets through
  long n = 1;
  for (;; ++n) {
    SCOPED_TRACE(n);
    Contador::chamadas = 0;
    Contador::falharEm = n;
    auto m = vozNovoMotor(api, pasta, 1);
    if (m) break;
    EXPECT_NE(m.error().msg.find("falha injetada"), std::string::npos) << m.error().msg;
    EXPECT_EQ(Contador::vivos, 0);
    ASSERT_LT(n, 200);
  }
  EXPECT_GT(n, 10);
  // then every counted call of one chunk, on one engine: calls 3 to 18 make the 16 empty cache
  // tensors, one place in the code, tried at its first and last
  Contador::falharEm = 0;
  auto m = vozNovoMotor(api, pasta, 1);
  ASSERT_TRUE(m) << m.error().msg;
  const long doMotor = Contador::vivos;
  const auto audio = apoio_voz::fala(48'000);
  for (n = 1;; n = n == 3 ? 18 : n + 1) {
    SCOPED_TRACE(n);
    Contador::chamadas = 0;
    Contador::falharEm = n;
    auto r = (*m)->transcrever(audio);
    EXPECT_EQ(Contador::vivos, doMotor);
    if (r) {
      EXPECT_EQ(r->Texto, "a");
      break;
    }
    EXPECT_NE(r.error().msg.find("falha injetada"), std::string::npos) << r.error().msg;
    ASSERT_LT(n, 200);
  }
  EXPECT_EQ(n, 27);  // the 26 calls of a chunk of two steps, then none failed
  m->reset();
  EXPECT_EQ(Contador::vivos, 0);
  fs::remove_all(pasta);
}

TEST_F(VozMotor, EntradaDesconhecidaDoDecodificador) {
  apoio_voz::levarEncoder();
  std::string pasta = apoio_voz::pastaModelo("lp", "decoder-extra.onnx");
  auto m = vozNovoMotor(api, pasta, 1);
  ASSERT_TRUE(m) << m.error().msg;
  const long doMotor = Contador::vivos;
  auto r = (*m)->transcrever(apoio_voz::fala(48'000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "entrada inesperada do decodificador: extra");
  EXPECT_EQ(Contador::vivos, doMotor);
  fs::remove_all(pasta);
}

TEST_F(VozMotor, FecharDuasVezes) {
  std::string pasta = apoio_voz::pastaModelo("quadros");
  auto m = vozNovoMotor(api, pasta, 1);
  ASSERT_TRUE(m) << m.error().msg;
  EXPECT_EQ(Contador::vivos, 4);  // environment, memory info, two sessions
  (*m)->fechar();
  EXPECT_EQ(Contador::vivos, 0);
  const long soltos = Contador::soltos;
  (*m)->fechar();
  m->reset();
  EXPECT_EQ(Contador::soltos, soltos);
  EXPECT_EQ(Contador::vivos, 0);
  fs::remove_all(pasta);
}
}  // namespace
