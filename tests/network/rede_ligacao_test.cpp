// The pairing tools: labels, hashes, the pairing code, and the key and proofs against an
// independent computation in python3 (argon2-cffi and hmac).
#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "base/resumo.hpp"
#include "cloud/rotulos.hpp"
#include "network/rede_ligacao.hpp"
#include "tests/apoio/rodar.hpp"

namespace {
// The labels feed the key and proof computations, so changing one byte changes the results. The
// sizes count the text alone, without a terminating NUL: 14 for the key label.
TEST(RotulosDaLigacao, BytesExatos) {
  EXPECT_EQ(std::string(rotulo::ligacaoChave), "tavik-ligar-v2");
  EXPECT_EQ(rotulo::ligacaoChave.size(), 14u);
  EXPECT_EQ(std::string(rotulo::ligacaoProvaBase), "tavik-ligar-base-v2");
  EXPECT_EQ(rotulo::ligacaoProvaBase.size(), 19u);
  EXPECT_EQ(std::string(rotulo::ligacaoProvaEstacao), "tavik-ligar-estacao-v2");
  EXPECT_EQ(rotulo::ligacaoProvaEstacao.size(), 22u);
}

TEST(HashesDaRede, HashChaveEDigitalSaoOSHA256DoOpenssl) {
  // The explicit length of 7 keeps the leading NUL byte in the third sample; built from the bare
  // literal, the string would end up empty and repeat the first case.
  const std::string dados[] = {"", "0123456789abcdef", std::string("\0\x01\xff der", 7)};
  for (const auto& d : dados) {
    std::string esperado = apoio::sha256DoOpenssl(d);
    EXPECT_EQ(hashChave(d), esperado);
    EXPECT_EQ(digital(d), esperado);
  }
}

TEST(ChaveDeLigacao, ConfereComArgon2EHmacIndependentes) {
  const std::string codigo = "ACDE34679XYK";
  const std::string contexto = digital("certificado DER da base");
  const std::string nEstacao = "n-estacao-01", nBase = "n-base-02";
  auto chave = chaveLigacao(codigo, contexto);
  ASSERT_TRUE(chave) << chave.error().msg;
  ASSERT_EQ(chave->size(), 32u);

  // The script takes its arguments by position and prints three lines, read back below in the same
  // order: key, base proof, station proof.
  auto r = apoio::rodar({apoio::python3(), std::string(TAVIK_FONTES) + "/tests/network/ligacao_independente.py",
                         codigo, contexto, std::string(rotulo::ligacaoChave), std::string(rotulo::ligacaoProvaBase),
                         std::string(rotulo::ligacaoProvaEstacao), nEstacao, nBase});
  // Stops here if the script fails, so that a missing python module isn't reported as three wrong
  // values.
  ASSERT_EQ(r.status, 0) << "python3 with argon2-cffi (python3-argon2)";
  std::istringstream linhas(r.texto);
  std::string k, pBase, pEstacao;
  std::getline(linhas, k);
  std::getline(linhas, pBase);
  std::getline(linhas, pEstacao);
  // The key is 32 raw bytes, while the script prints it as lowercase hex.
  EXPECT_EQ(hexMinusculo(*chave), k);
  EXPECT_EQ(provaLigacao(*chave, rotulo::ligacaoProvaBase, nEstacao, nBase, contexto), pBase);
  EXPECT_EQ(provaLigacao(*chave, rotulo::ligacaoProvaEstacao, nEstacao, nBase, contexto), pEstacao);
  // Only the label differs between the two calls, so it alone keeps one side's proof from passing
  // as the other's.
  EXPECT_NE(pBase, pEstacao);

  // the right code on another certificate gives another key
  auto outra = chaveLigacao(codigo, digital("outro certificado"));
  ASSERT_TRUE(outra);
  EXPECT_NE(*outra, *chave);
}

TEST(ChaveDeLigacao, ProvaSeparaOsCampos) {
  const std::string chave(32, 'k');
  std::string a = provaLigacao(chave, "r", "ab", "c", "d");
  EXPECT_EQ(a.size(), 64u);
  // "ab" + "c" and "a" + "bc" both join to "abc"; the proofs must still differ, so the field
  // boundaries have to count.
  EXPECT_NE(a, provaLigacao(chave, "r", "a", "bc", "d"));
  EXPECT_NE(a, provaLigacao(std::string(32, 'j'), "r", "ab", "c", "d"));
  EXPECT_TRUE(mesmoSegredo(a, provaLigacao(chave, "r", "ab", "c", "d")));
  EXPECT_FALSE(mesmoSegredo(a, provaLigacao(chave, "r", "a", "bc", "d")));
  // A matching 63-character prefix is not enough, and two empty strings don't match either, so an
  // absent secret never equals another absent one.
  EXPECT_FALSE(mesmoSegredo(a, a.substr(0, 63)));
  EXPECT_FALSE(mesmoSegredo("", ""));
}

TEST(CodigoDeLigacao, DozeSimbolosDoAlfabetoIgualmenteProvaveis) {
  constexpr size_t n = 26;
  ASSERT_EQ(ligacaoAlfabeto, "ACDEFGHJKLMNPQRTUVWXY34679");
  std::array<long, n> contagem{};
  long total = 0;
  // Whole codes are counted, so the loop ends at 21667 codes, or 260004 symbols, about 10000 for
  // each symbol.
  while (total < 260000) {
    auto c = novoCodigo();
    ASSERT_TRUE(c) << c.error().msg;
    ASSERT_EQ(c->size(), 12u);
    for (char x : *c) {
      auto i = ligacaoAlfabeto.find(x);
      // Must stay ahead of the increment: npos would index far outside the 26 counters.
      ASSERT_NE(i, std::string_view::npos) << *c;
      ++contagem[i];
      ++total;
    }
  }
  // chi-squared with 25 degrees of freedom: a uniform source exceeds 80 about once in ten million
  // runs, while a plain "byte mod 26" lands near 350
  double esperado = double(total) / n, chi2 = 0;
  for (long k : contagem) chi2 += (k - esperado) * (k - esperado) / esperado;
  EXPECT_LT(chi2, 80.0) << chi2;
}
}  // namespace
