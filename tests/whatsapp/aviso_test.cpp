// The sealed notice as the relay makes it: an envelope that python's cryptography package seals
// opens here, and every altered part of one makes it fail.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tests/whatsapp/apoio_aviso.hpp"
#include "whatsapp/whatsapp_aviso.hpp"
#include "whatsapp/whatsapp_graph.hpp"

namespace {
// A fixed private key: its public key comes from the program, the envelope from python.
const std::string privada = std::string("\x77\x07\x6d\x0a\x73\x18\xa5\x7d\x3c\x16\xc1\x72\x51\xb2\x66\x45"
                                        "\xdf\x4c\x2f\x87\xeb\xc0\x99\x2a\xb1\x77\xfb\xa5\x1d\xb9\x2c\x2a",
                                        32);

std::string selado(const std::string& texto) {
  auto publica = waChavePublica(privada);
  EXPECT_TRUE(publica);
  std::string env = apoio::selarAvisoPy(publica.value_or(""), texto);
  EXPECT_FALSE(env.empty()) << "python3-cryptography";
  return env;
}
}  // namespace

TEST(Aviso, EnvelopeDoPythonAbre) {
  const std::string corpo = R"({"object":"whatsapp_business_account","entry":[{"id":"1"}],"txt":"ação"})";
  auto aberto = abrirAvisoWA(privada, selado(corpo));
  ASSERT_TRUE(aberto) << aberto.error().msg;
  EXPECT_EQ(*aberto, corpo);
}

TEST(Aviso, CurtoEAlteradosFalham) {
  std::string env = selado("{\"a\":1}");
  ASSERT_GE(env.size(), 60u);
  auto curto = abrirAvisoWA(privada, env.substr(0, 59));
  ASSERT_FALSE(curto);
  EXPECT_EQ(curto.error().msg, "aviso curto");

  struct Caso {
    const char* parte;
    size_t pos;
  } casos[] = {{"chave efêmera", 3}, {"nonce", 40}, {"texto cifrado", 45}, {"etiqueta", env.size() - 1}};
  for (const auto& c : casos) {
    std::string alterado = env;
    alterado[c.pos] ^= 0x01;
    EXPECT_FALSE(abrirAvisoWA(privada, alterado)) << c.parte;
  }
  // another private key does not open it either
  std::string outra = privada;
  outra[0] ^= 0x40;
  EXPECT_FALSE(abrirAvisoWA(outra, env));
}

TEST(Aviso, DadosAdicionaisDeOutroRotuloFalham) {
  // python seals with other additional data: the program's label is part of what authenticates
  auto publica = waChavePublica(privada);
  ASSERT_TRUE(publica);
  std::string script = apoio::avisoPy;
  script.replace(script.find("b'tavik-aviso-v1')).decode"), 17, "b'tavik-aviso-v2'");
  auto r = apoio::rodar({apoio::python3(), "-c", script, "selar", *publica, base64Codificar("{}")});
  ASSERT_EQ(r.status, 0) << r.texto;
  auto env = base64Decodificar(aparado(r.texto));
  ASSERT_TRUE(env);
  EXPECT_FALSE(abrirAvisoWA(privada, *env));
}

TEST(Aviso, VazioQueAutenticaEChaveDeOrdemBaixa) {
  std::string env = selado("");
  ASSERT_EQ(env.size(), 60u);
  auto aberto = abrirAvisoWA(privada, env);
  ASSERT_TRUE(aberto) << aberto.error().msg;
  EXPECT_TRUE(aberto->empty());

  // an all-zero ephemeral key has low order: the shared secret is all zeros and is refused
  std::string baixa = std::string(32, '\0') + env.substr(32);
  EXPECT_FALSE(abrirAvisoWA(privada, baixa));
}
