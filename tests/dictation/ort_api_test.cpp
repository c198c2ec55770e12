// The ONNX Runtime binding against the real library from the npm package and a stand-in too old
// for us; the loader's texts and the system figures are each system's own (ort_api_linux_test.cpp,
// ort_api_windows_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "dictation/ia_nativa.hpp"
#include "dictation/ort_api.hpp"
#include "base/config.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/dictation/apoio_ia.hpp"

namespace fs = std::filesystem;

TEST(OrtBinding, AbreABibliotecaDoPacoteNaVersao22) {
  auto api = ortAbrir(apoio_ia::arquivoORT);
  ASSERT_TRUE(api) << api.error().msg;
  EXPECT_EQ(api->versao, "1.22.0");
  for (size_t i = 0; i < ortEntradas; ++i) EXPECT_NE(api->fn[i], nullptr) << i;
  // the table is the library's: a status made by entry 0 reads back through entries 2 and 93
  auto r = api->erroDe(api->entrada<0>()(2, "mensagem da biblioteca"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "mensagem da biblioteca");
  EXPECT_TRUE(api->erroDe(nullptr));
}

TEST(OrtBinding, BibliotecaAntigaDizASuaVersao) {
  auto api = ortAbrir(TAVIK_ORT_VELHO);
  ASSERT_FALSE(api);
  EXPECT_EQ(api.error().msg, "ONNX Runtime 1.17.1 antigo demais (precisa da 1.22 ou mais nova)");
}

TEST(OrtBinding, SoPeloCaminhoCompleto) {
  // a bare name would go through the loader's search order: never tried
  auto api = ortAbrir("libonnxruntime.so.1");
  ASSERT_FALSE(api);
  EXPECT_NE(api.error().msg.find("sem pasta"), std::string::npos) << api.error().msg;
}

namespace {
// A status of the stand-in table below is a pointer to its message.
const char* mensagemDoStatus(const OrtStatus* s) { return reinterpret_cast<const std::string*>(s)->c_str(); }
int statusSoltos = 0;
void soltarStatus(OrtStatus*) { ++statusSoltos; }
}  // namespace

TEST(OrtBinding, MensagemDeStatusCortadaEm4096Bytes) {
  // the real library cuts its own messages shorter: a table of ours gives the long ones
  statusSoltos = 0;  // a repeated run counts again
  OrtAPI api;
  api.fn[2] = reinterpret_cast<void*>(&mensagemDoStatus);
  api.fn[93] = reinterpret_cast<void*>(&soltarStatus);
  struct Caso {
    size_t tamanho, esperado;
  } casos[] = {{0, 0}, {4095, 4095}, {4096, 4096}, {4097, 4096}, {100000, 4096}};
  int n = 0;
  for (auto c : casos) {
    std::string msg(c.tamanho, 'm');
    if (c.tamanho) msg.front() = 'A';
    auto r = api.erroDe(reinterpret_cast<OrtStatus*>(&msg));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg.size(), c.esperado) << c.tamanho;
    EXPECT_TRUE(r.error().msg == msg.substr(0, c.esperado)) << c.tamanho;
    EXPECT_EQ(statusSoltos, ++n) << "the status is released";
  }
}

namespace {
int soltasDeZero = 0;
void contarSoltura(OrtValue*) { ++soltasDeZero; }
}  // namespace

TEST(OrtBinding, SoltarSemObjetoNaoChama) {
  soltasDeZero = 0;  // a repeated run counts again
  OrtAPI api;
  api.fn[96] = reinterpret_cast<void*>(&contarSoltura);
  api.soltar<96>(static_cast<OrtValue*>(nullptr));
  EXPECT_EQ(soltasDeZero, 0);
  api.soltar<96>(reinterpret_cast<OrtValue*>(0x10));
  EXPECT_EQ(soltasDeZero, 1);
}

TEST(OrtBinding, ArquivoDaBibliotecaNumaConstrucaoDeDesenvolvimento) {
  apoio::Variaveis v{{"TAVIK_ORT", "/opt/ort/libonnxruntime.so.1"}};
  EXPECT_EQ(iaArquivoORT(), "/opt/ort/libonnxruntime.so.1");
  v.definir("TAVIK_ORT", "");
  EXPECT_EQ(iaArquivoORT(), pastaPrograma() + "/" + std::string(ort::arquivoPadrao()));
}
