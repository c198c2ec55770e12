// A file put on the clipboard as a URI list through the desktop's tool, which stand-ins first on
// the PATH record: its arguments and what it read.
#include "plataforma/area_transferencia.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"

namespace fs = std::filesystem;

namespace {
struct AreaTransferencia : testing::Test {
  std::string pasta;
  apoio::Variaveis ambiente;
  void SetUp() override {
    pasta = apoio::pastaTemporaria("clipboard");
    ambiente.definir("PATH", pasta + ":/usr/bin:/bin");
    ambiente.tirar("DISPLAY");
    ambiente.tirar("WAYLAND_DISPLAY");
  }
  // A stand-in that writes its arguments, "--" and its standard input, then exits with saida.
  void ferramenta(const std::string& nome, int saida = 0) {
    std::string s = pasta + "/" + nome;
    std::ofstream(s) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.txt\"\n"
                        "echo -- >> \"$0.txt\"\ncat >> \"$0.txt\"\nexit "
                     << saida << "\n";
    fs::permissions(s, fs::perms::owner_all);
  }
  std::string gravado(const std::string& nome) { return apoio::lerTudo(pasta + "/" + nome + ".txt"); }
};
}  // namespace

TEST_F(AreaTransferencia, ArquivoVaiComoListaDeEnderecos) {
  ferramenta("xclip");
  ferramenta("wl-copy");
  std::string arq = pasta + "/Receita Ana #1.pdf";
  std::ofstream(arq) << "%PDF";

  ambiente.definir("DISPLAY", ":99");
  ASSERT_TRUE(copiarArquivo(arq));
  EXPECT_EQ(gravado("xclip"), "-selection\nclipboard\n-t\ntext/uri-list\n--\nfile://" + pasta +
                                  "/Receita%20Ana%20%231.pdf\r\n");
  // on Wayland its own tool
  ambiente.definir("WAYLAND_DISPLAY", "wayland-0");
  ASSERT_TRUE(copiarArquivo(arq));
  EXPECT_EQ(gravado("wl-copy"), "--type\ntext/uri-list\n--\nfile://" + pasta + "/Receita%20Ana%20%231.pdf\r\n");
}

TEST_F(AreaTransferencia, SemFerramentaOuComFalhaNaoCopia) {
  struct Caso {
    const char* display;
    bool instalada;
    int saida;
  } casos[] = {{nullptr, true, 0}, {":99", false, 0}, {":99", true, 1}};
  for (const auto& c : casos) {
    fs::remove(pasta + "/xclip");
    if (c.instalada) ferramenta("xclip", c.saida);
    c.display ? ambiente.definir("DISPLAY", c.display) : ambiente.tirar("DISPLAY");
    auto r = copiarArquivo(pasta + "/a.pdf");
    ASSERT_FALSE(r) << (c.display ? c.display : "-") << c.instalada << c.saida;
    EXPECT_EQ(r.error().msg, "não consegui copiar");
  }
}
