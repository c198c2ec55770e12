// Revoking the principal update key with a revocation signed by the reserve key.
#include "cloud/revogacao.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "assinatura_ssh.hpp"
#include "cloud/sshsig.hpp"
#include "tests/apoio/ambiente.hpp"

namespace {
using assinatura_ssh::Chaves;

// Signs revocations with test keys, passes them to atuAplicarRevogacoes and reads the file of
// revoked keys. The variable lists the principal key first and the reserve second, and the new
// data folder means that each test starts with nothing revoked. A revocation counts when the
// reserve key signed, for the nsRevogacao use, the prefix followed by the principal key's
// fingerprint.
struct Revogacao : ::testing::Test {
  apoio::Variaveis ambiente;
  Chaves ch;
  std::string local = apoio::pastaTemporaria("revogacao");
  std::string principal;

  void SetUp() override {
    ambiente.definir("LOCALAPPDATA", local.c_str());
    ambiente.definir("TAVIK_CHAVES_ATUALIZACAO", (ch.publica("principal") + ";" + ch.publica("reserva")).c_str());
    principal = ch.digital("principal");
  }

  // The defaults give a valid form; changing the signer, the target or the use gives the rejected
  // cases below.
  std::string revogacao(const std::string& quem, const std::string& alvo,
                        const std::string& ns = std::string(nsRevogacao)) {
    return ch.assinar(quem, ns, std::string(prefixoRevogacao) + alvo);
  }
  std::string arquivo() { return apoio::lerTudo(arqRevogadas()); }
};

TEST_F(Revogacao, RotulosTemOsTamanhosCombinados) {
  EXPECT_EQ(nsAtualizacao.size(), 17u);
  EXPECT_EQ(nsRevogacao.size(), 15u);
  EXPECT_EQ(prefixoRevogacao.size(), 8u);
}

TEST_F(Revogacao, AReservaRevogaAPrincipalUmaVezSo) {
  auto boa = revogacao("reserva", principal);
  // The first text is no signature at all; it is skipped and does not stop the one after it.
  atuAplicarRevogacoes({"lixo", boa});
  EXPECT_EQ(arquivo(), principal + "\n");
  EXPECT_EQ(chavesRevogadas(), std::set<std::string>{principal});

  // The key is already listed, so a second revocation adds no line.
  atuAplicarRevogacoes({revogacao("reserva", principal)});
  EXPECT_EQ(arquivo(), principal + "\n");
}

TEST_F(Revogacao, RevogacoesInvalidasSaoIgnoradas) {
  std::string grande = revogacao("reserva", principal);
  // Pads the text to exactly 4097 characters: a signature of 300 would get 3797 newlines.
  grande.append(4097 - grande.size(), '\n');  // valid text, but past the size limit
  struct Caso {
    const char* nome;
    std::string texto;
  } casos[] = {
      {"assinada pela própria principal", revogacao("principal", principal)},
      {"sobre outra chave", revogacao("reserva", ch.digital("outra"))},
      {"por uma chave estranha", revogacao("outra", principal)},
      {"para o uso de atualização", revogacao("reserva", principal, std::string(nsAtualizacao))},
      {"grande demais", grande},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    atuAplicarRevogacoes({c.texto});
    // The cases share one folder, so the file has to be absent after each of them.
    EXPECT_FALSE(std::filesystem::exists(arqRevogadas()));
  }
}

TEST_F(Revogacao, SemAsDuasChavesNadaAcontece) {
  // Without the reserve key in the list, its signature has no standing, even over the right
  // fingerprint.
  ambiente.definir("TAVIK_CHAVES_ATUALIZACAO", ch.publica("principal").c_str());
  atuAplicarRevogacoes({revogacao("reserva", principal)});
  EXPECT_FALSE(std::filesystem::exists(arqRevogadas()));
}

TEST_F(Revogacao, LinhasSemPrefixoNaoContam) {
  std::filesystem::create_directories(local + "/Tavik");
  // substr(7) cuts off "SHA256:", so the principal's fingerprint is in the file without its prefix
  // and does not count as revoked. The first line is the only one that counts, once its spaces and
  // carriage return are trimmed.
  assinatura_ssh::gravar(arqRevogadas(), "  SHA256:abc  \r\nMD5:xyz\nSHA256\n" + principal.substr(7) + "\n");
  EXPECT_EQ(chavesRevogadas(), std::set<std::string>{"SHA256:abc"});

  // the file only grows: earlier lines stay as they were
  atuAplicarRevogacoes({revogacao("reserva", principal)});
  EXPECT_EQ(arquivo(), "  SHA256:abc  \r\nMD5:xyz\nSHA256\n" + principal.substr(7) + "\n" + principal + "\n");
  EXPECT_EQ(chavesRevogadas(), (std::set<std::string>{"SHA256:abc", principal}));
}
}  // namespace
