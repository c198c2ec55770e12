// The Windows build's native AI under Wine: onnxruntime.dll loads beside its runtime libraries and
// the stand-in image model and speech model give what this system's build gives (ort-eco on both).
#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/dictation/apoio_ia.hpp"
#include "tests/dictation/apoio_voz.hpp"

namespace fs = std::filesystem;

namespace {
// A path of this system as the Windows program sees it (Wine's drive Z: is the root); the
// slashes stay forward, as a setting may give them.
std::string noWindows(const std::string& p) { return "Z:" + p; }

void escrever(const std::string& caminho, const std::string& bytes) {
  std::ofstream(caminho, std::ios::binary) << bytes;
}

// The Windows side ends its line with CR LF.
std::string semFimDeLinha(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class OrtWine : public testing::Test {
 protected:
  void SetUp() override {
    // the Windows phase of scripts/testar.sh builds ort-eco.exe and runs these with the variable
    // set; the Linux phase beside it would race that build
    if (!std::getenv("TAVIK_ORT_WINE")) GTEST_SKIP() << "só na fase do Windows (TAVIK_ORT_WINE=1)";
    ASSERT_TRUE(fs::exists(TAVIK_ORT_ECO_WIN)) << TAVIK_ORT_ECO_WIN;
    ASSERT_TRUE(fs::exists(TAVIK_ORT_DLL)) << TAVIK_ORT_DLL;
    pasta = apoio::pastaTemporaria("ort-wine");
    // a prefix of its own; no prompts for Mono or Gecko
    vars.definir("WINEPREFIX", pasta + "/prefixo");
    vars.definir("WINEDEBUG", "-all");
    vars.definir("WINEDLLOVERRIDES", "mscoree,mshtml=");
    ASSERT_EQ(apoio::rodar({"wineboot", "-i"}).status, 0);
    // the system's DXCore, which Wine lacks and ONNX Runtime asks for while opening a session
    fs::copy_file(fs::path(TAVIK_ORT_ECO_WIN).parent_path() / "falsos" / "dxcore.dll",
                  pasta + "/prefixo/drive_c/windows/system32/dxcore.dll");
  }
  void TearDown() override {
    if (pasta.empty()) return;
    apoio::rodar({"wineserver", "-k"});  // the prefix's server goes before its folder
    std::error_code ec;
    fs::remove_all(pasta, ec);
  }

  apoio::Saida noLinux(std::vector<std::string> args) {
    args.insert(args.begin(), {TAVIK_ORT_ECO, apoio_ia::arquivoORT});
    return apoio::rodar(args);
  }
  apoio::Saida sobOWine(std::vector<std::string> args) {
    args.insert(args.begin(), {"wine", TAVIK_ORT_ECO_WIN, noWindows(TAVIK_ORT_DLL)});
    return apoio::rodar(args);
  }

  std::string pasta;
  apoio::Variaveis vars;
};
}  // namespace

TEST_F(OrtWine, ModeloDeImagemDaOMesmoBloco) {
  const std::string& f = apoio_ia::fixturas();
  ASSERT_FALSE(f.empty()) << "python3-onnx e python3-numpy fazem os modelos";
  // the weights in three parts, handed over in memory under their file name
  std::string pesos = pasta + "/pesos.bin";
  {
    std::string b;
    for (int i = 1; i <= 3; ++i) b += apoio_ia::ler("ia/modelo-teste-pesos-" + std::to_string(i) + ".wasm");
    escrever(pesos, b);
  }
  std::string modelo = f + "/ia/modelo-teste.onnx", x = f + "/x.bin";
  auto l = noLinux({"ia", modelo, pesos, x, pasta + "/linux.bin"});
  ASSERT_EQ(l.status, 0);
  auto w = sobOWine({"ia", noWindows(modelo), noWindows(pesos), noWindows(x), noWindows(pasta + "/windows.bin")});
  ASSERT_EQ(w.status, 0) << "ort-eco.exe sob o Wine falhou";
  std::string esperado = apoio_ia::ler("esperado.bin");
  EXPECT_TRUE(apoio::lerTudo(pasta + "/linux.bin") == esperado);
  EXPECT_TRUE(apoio::lerTudo(pasta + "/windows.bin") == esperado);
}

TEST_F(OrtWine, DitadoAbreOConjuntoPeloCaminho) {
  ASSERT_FALSE(apoio_voz::conjunto().empty()) << "python3-onnx e numpy fazem o conjunto";
  // the sessions open the model files by their paths, which the Windows side hands over in UTF-16
  std::string modelo = apoio_voz::pastaModelo("lp");
  std::string comAcento = pasta + "/conjunto ditado ção";
  fs::create_directory_symlink(modelo, comAcento);
  auto l = noLinux({"voz", comAcento});
  ASSERT_EQ(l.status, 0);
  auto w = sobOWine({"voz", noWindows(comAcento)});
  ASSERT_EQ(w.status, 0) << "ort-eco.exe sob o Wine falhou";
  EXPECT_NE(l.texto.find("\"entradas\":[\""), std::string::npos) << l.texto;
  EXPECT_EQ(semFimDeLinha(w.texto), semFimDeLinha(l.texto));
  fs::remove_all(modelo);
}
