// Starting with the system through the XDG autostart entry.
#include "plataforma/inicio.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>

#include "tests/apoio/cliente.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"

// The entry's folder is redirected before the first call, so the test starts from "off" whatever
// the user's own configuration holds.
TEST(InicioComSistema, LigaLeEDesliga) {
  apoio::Variaveis ambiente{{"XDG_CONFIG_HOME", apoio::pastaTemporaria("config")}};
  EXPECT_FALSE(inicioComWindows());
  EXPECT_TRUE(definirInicioComWindows(false)) << "desligar o que já está desligado";
  ASSERT_TRUE(definirInicioComWindows(true));
  EXPECT_TRUE(inicioComWindows());
  std::string entrada = apoio::lerTudo(arquivoInicio());
  // The calls run inside this process, so the path expected in the entry is the test binary's own.
  // Matching from newline to newline pins the whole Exec line, with the quotes that keep a path
  // with spaces in one piece.
  auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(entrada.find("\nExec=\"" + exe + "\"\n"), std::string::npos) << entrada;
  EXPECT_TRUE(entrada.starts_with("[Desktop Entry]\nType=Application\nName=Tavik\n")) << entrada;
  ASSERT_TRUE(definirInicioComWindows(false));
  EXPECT_FALSE(inicioComWindows());
}

TEST(InicioComSistema, PelaRotaDoPrograma) {
  auto config = apoio::pastaTemporaria("config");
  apoio::Tavik t;
  ASSERT_TRUE(t.iniciar({{"XDG_CONFIG_HOME", config}}));
  httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
  // The key is read from the running program's base folder once the start has succeeded, and the
  // default header then carries it on both posts.
  c.set_default_headers({{"X-Tavik", apoio::lerTudo(t.base() + "/sessao.chave")}});
  auto r = c.Post("/sistema/inicio", "{\"on\": true}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"on\":true}\n");
  EXPECT_TRUE(std::filesystem::exists(config + "/autostart/tavik.desktop"));
  r = c.Post("/sistema/inicio", "{\"on\": false}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"on\":false}\n");
  EXPECT_FALSE(std::filesystem::exists(config + "/autostart/tavik.desktop"));
}
