// A sold build ignores the development overrides.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/config.hpp"
#include "base/relogio.hpp"
#include "tests/apoio/ambiente.hpp"

TEST(Venda, IgnoraAsSubstituicoesDeDesenvolvimento) {
  apoio::Variaveis ambiente{
      {"TAVIK_PORTA", "50000"}, {"TAVIK_AGORA", "2026-03-05T07:30"}, {"TAVIK_LIMITE_COPIA", "123"}};
  EXPECT_EQ(edicao, "venda");
  EXPECT_EQ(porta(), "47631");
  EXPECT_EQ(endereco(), "127.0.0.1:47631");
  EXPECT_NE(agora().ano * 100 + agora().mes, 202603);
  EXPECT_EQ(envSempre("TAVIK_LIMITE_COPIA", "0"), "123");  // read in every build
}
