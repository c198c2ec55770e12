// Links, folders and message boxes go to the desktop's programs as one argument each, never
// through a shell; links only with the allowed schemes.
#include "plataforma/abrir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plataforma/avisar.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"

namespace fs = std::filesystem;

namespace {
// Stand-ins for xdg-open and zenity first on the PATH, each writing its arguments and "--".
struct Desktop : testing::Test {
  // Holds the two scripts and, beside each, the record it appends to: its own path plus ".txt".
  std::string pasta;
  apoio::Variaveis ambiente;
  void SetUp() override {
    pasta = apoio::pastaTemporaria("desktop");
    for (const char* nome : {"xdg-open", "zenity"}) {
      std::string s = pasta + "/" + nome;
      // Quoting "$@" keeps an argument with spaces on one line. The "--" line closes a call, so
      // calls can be counted and a split argument shows.
      std::ofstream(s) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$0.txt\"\n"
                          "echo -- >> \"$0.txt\"\n";
      fs::permissions(s, fs::perms::owner_all);
    }
    // Leaves DISPLAY as the one variable by which the tests say whether there is a screen.
    ambiente.tirar("WAYLAND_DISPLAY");
    ambiente.definir("PATH", pasta + ":" + std::getenv("PATH"));
  }
  // The programs may still be writing when the call returns, so this waits up to 5 seconds for
  // that many closed calls. On a timeout it returns what is there, and the comparison of the
  // caller fails.
  std::string gravado(const char* nome, size_t chamadas) {
    std::string arq = pasta + "/" + nome + ".txt", t;
    apoio::esperar(
        [&] {
          t = apoio::lerTudo(arq);
          size_t n = 0;
          // Counts "--" only as a whole line. "--help" is not counted, nor is a line that merely
          // ends in "--".
          for (size_t p = 0; (p = t.find("--\n", p)) != std::string::npos; p += 3) n += p == 0 || t[p - 1] == '\n';
          return n >= chamadas;
        },
        std::chrono::seconds(5));
    return t;
  }
};
}  // namespace

TEST_F(Desktop, LinksSoComEsquemasPermitidos) {
  // Holds characters a shell would act on; they must arrive unchanged.
  std::string url = "https://wa.me/5511999999999?text=ol%C3%A1&x=$(touch /tmp/nao)";
  ASSERT_TRUE(abrirURL(url));
  EXPECT_EQ(gravado("xdg-open", 1), url + "\n--\n");
  ASSERT_TRUE(abrirURL("whatsapp://send?phone=5511999999999"));
  EXPECT_EQ(gravado("xdg-open", 2), url + "\n--\nwhatsapp://send?phone=5511999999999\n--\n");
  // The address with a line break has an allowed scheme and is refused all the same.
  for (std::string ruim : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "smb://servidor/x",
                           "https://exemplo.com/\nlinha", ""}) {
    auto r = abrirURL(ruim);
    ASSERT_FALSE(r) << ruim;
    EXPECT_EQ(r.error().msg, "endereço não permitido");
  }
  EXPECT_EQ(gravado("xdg-open", 2), url + "\n--\nwhatsapp://send?phone=5511999999999\n--\n") << "nada mais foi aberto";
}

TEST_F(Desktop, PastasComecandoComTracoNaoViramOpcao) {
  // The added "./" makes the name a path, so xdg-open cannot take it for an option.
  abrirPasta("--help");
  EXPECT_EQ(gravado("xdg-open", 1), "./--help\n--\n");
  abrirPasta("/home/clínica/Cópias de segurança");
  EXPECT_EQ(gravado("xdg-open", 2), "./--help\n--\n/home/clínica/Cópias de segurança\n--\n");
}

TEST_F(Desktop, AvisoViraDialogoQuandoHaTela) {
  ambiente.definir("DISPLAY", ":99");
  avisar("Porta <b>ocupada</b> & outro programa\n\nSegundo parágrafo.");
  EXPECT_EQ(gravado("zenity", 1),
            "--warning\n--no-markup\n--title=Tavik\n--text=Porta <b>ocupada</b> & outro programa\n\nSegundo parágrafo.\n--\n");
  ambiente.tirar("DISPLAY");
  avisar("sem tela");
  EXPECT_EQ(apoio::lerTudo(pasta + "/zenity.txt").find("sem tela"), std::string::npos);
}
