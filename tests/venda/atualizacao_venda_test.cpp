// The update in the sold edition: the keys come from the build only, and a package of the other
// edition is refused.
#include <gtest/gtest.h>

#include "../cloud/atualizacao_apoio.hpp"
#include "base/config.hpp"

namespace {
using namespace atualizacao_apoio;
using AtualizacaoVenda = Base;

TEST_F(AtualizacaoVenda, ChavesNaoVemDoAmbiente) {
  ASSERT_EQ(edicao, "venda");
  std::string linha = ch.publica("principal");
  ambiente.definir("TAVIK_CHAVES_ATUALIZACAO", linha);
  // Only a 68-character stretch from inside the line is searched for, so a different beginning or
  // ending could not hide a key that had been taken from the environment.
  EXPECT_EQ(chavesEmbutidas().find(linha.substr(12, 68)), std::string::npos);
}

TEST_F(AtualizacaoVenda, EdicaoDoPacote) {
  auto chave = lerChavePublicaSSH(ch.publica("principal"));
  ASSERT_TRUE(chave);
  struct Caso {
    const char* nome;
    // The two-part values hold a backslash followed by an n, not a real line break.
    std::string comentario;
    std::string motivo;  // empty: accepted
  } casos[] = {
      {"sem edição", "tavik-build=9", ""},
      {"venda", "tavik-build=9\\ntavik-edicao=venda", ""},
      {"consultório", "tavik-build=9\\ntavik-edicao=consultorio",
       "o .zip assinado é da edição \"consultorio\", e este Tavik é da edição \"\""},
  };
  fs::create_directories(pastaAtualizacao());
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string zip = pacote(c.comentario, {{"Tavik-Instalador.exe", instalador()}});
    gravar(arqZip("b9"), zip);
    // The hash and signature are computed from this very zip and the build number is 9 throughout,
    // so the edition is the only thing that can decide the result.
    auto r = atuConferirEExtrair("b9", sha256sum(zip, fixos), assinar("principal", zip), 9, {*chave});
    if (c.motivo.empty()) {
      EXPECT_TRUE(r) << r.error().msg;
    } else {
      ASSERT_FALSE(r);
      // The edition mismatch is reported as a signature error although the signature itself
      // matches the package.
      EXPECT_TRUE(erroComo<errAssinatura>(r.error()));
      EXPECT_EQ(r.error().msg, c.motivo);
    }
  }
}
}  // namespace
