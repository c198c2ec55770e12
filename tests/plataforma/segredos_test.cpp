// Secrets at rest under the user's own key.
#include "plataforma/segredos.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"

namespace {
// Each test has a configuration folder of its own: another folder is another user.
struct Segredos : testing::Test {
  apoio::Variaveis ambiente;
  void SetUp() override { usar(apoio::pastaTemporaria("config")); }
  void usar(const std::string& pasta) { ambiente.definir("XDG_CONFIG_HOME", pasta); }
};
}  // namespace

TEST_F(Segredos, GuardaEAbreSemDeixarOSegredoVisivel) {
  for (std::string segredo : {std::string("token-EAAG-123"), std::string("ç\0x", 4), std::string(5000, 'z')}) {
    auto guardado = guardarSegredo(segredo);
    ASSERT_TRUE(guardado) << guardado.error().msg;
    EXPECT_TRUE(guardado->starts_with("dpapi:"));
    EXPECT_EQ(guardado->find(segredo), std::string::npos);
    auto aberto = abrirSegredo(*guardado);
    ASSERT_TRUE(aberto) << aberto.error().msg;
    EXPECT_EQ(*aberto, segredo);
    // sealing twice never gives the same text
    EXPECT_NE(*guardarSegredo(segredo), *guardado);
  }
}

#ifndef _WIN32
// the key file is this system's; DPAPI keeps the user's key itself and binds it to the Windows
// account, where another configuration folder is not another user
TEST_F(Segredos, ChaveDoUsuarioSoDele) {
  ASSERT_TRUE(guardarSegredo("x"));
  struct stat st{};
  ASSERT_EQ(::stat(arquivoChaveSegredos().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

TEST_F(Segredos, ChaveDeOutroUsuarioNaoAbre) {
  auto guardado = guardarSegredo("senha-da-clinica");
  ASSERT_TRUE(guardado);
  usar(apoio::pastaTemporaria("outro-usuario"));
  auto aberto = abrirSegredo(*guardado);
  ASSERT_FALSE(aberto);
  EXPECT_EQ(aberto.error().msg, "o segredo não abre com a chave deste usuário");
}
#endif

TEST_F(Segredos, TextosRuins) {
  struct {
    std::string entrada;
    std::string erro;
  } casos[] = {
      {"dpapi:", "segredo corrompido"},
      {"dpapi:não-é-base64!", "segredo corrompido"},
      {"dpapi:QUJD=", "segredo corrompido"},
      {"dpapi:QUJD", "o segredo não abre com a chave deste usuário"},
      {"token-sem-prefixo", "formato desconhecido"},
      {"DPAPI:QUJD", "formato desconhecido"},
  };
  for (auto& c : casos) {
    auto r = abrirSegredo(c.entrada);
    ASSERT_FALSE(r) << c.entrada;
    // Windows adds the system's own words after the sentence
    EXPECT_TRUE(r.error().msg.starts_with(c.erro)) << c.entrada << ": " << r.error().msg;
  }
  EXPECT_EQ(*guardarSegredo(""), "");
  EXPECT_EQ(*abrirSegredo(""), "");
  // one changed byte of the sealed text is caught
  auto guardado = *guardarSegredo("abc");
  guardado[10] = guardado[10] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(abrirSegredo(guardado));
}
