// The built-in corrections on dictated texts: whole words, case and accents ignored, the longest
// phrase first, only spaces and hyphens inside a phrase, the sentence's capital kept.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "dictation/voz_correcoes.hpp"

namespace {
const VozCorrecoes& base() {
  static const VozCorrecoes l = vozMontarCorrecoes(vozTabelaBase());
  return l;
}
}  // namespace

TEST(VozCorrecoes, TabelaEmbutida) {
  EXPECT_EQ(vozTabelaEmbutida().size(), 3430u);
  const auto& t = vozTabelaBase();
  ASSERT_EQ(t.size(), 105u);
  std::map<size_t, int> porPalavras;
  std::set<std::string> formas;
  for (const auto& [k, v] : t) {
    ++porPalavras[vozPalavrasDobradas(k).size()];
    formas.insert(v);
  }
  EXPECT_EQ(porPalavras, (std::map<size_t, int>{{1, 74}, {2, 25}, {3, 6}}));
  EXPECT_EQ(formas.size(), 60u);
  // every member becomes an entry, longer phrases first
  ASSERT_EQ(base().size(), 105u);
  for (size_t i = 1; i < base().size(); ++i) EXPECT_GE(base()[i - 1].de.size(), base()[i].de.size());
  EXPECT_EQ(base().front().de.size(), 3u);
}

TEST(VozCorrecoes, Dobra) {
  EXPECT_EQ(vozPalavrasDobradas("Mésio-Vestibular, AÇÃO n'água 36°"),
            (std::vector<std::string>{"mesio", "vestibular", "acao", "n", "agua", "36"}));
  EXPECT_EQ(vozDobrar(U'Ñ'), U'n');
  EXPECT_EQ(vozDobrar(U'Ö'), U'o');
  EXPECT_TRUE(vozLetra(U'ß'));
  EXPECT_TRUE(vozLetra(U'٣'));  // an Arabic-Indic digit is Nd
  EXPECT_FALSE(vozLetra(U'²'));  // superscript two is No
  EXPECT_FALSE(vozLetra(U'-'));
}

TEST(VozCorrecoes, Casos) {
  struct Caso {
    const char* entrada;
    const char* saida;
  };
  const Caso casos[] = {
      {"dente com molibilidade grau 2, sem dor", "dente com mobilidade grau 2, sem dor"},
      {"Meso vestibular com lesão", "Mesiovestibular com lesão"},
      {"canal meso-vestibular", "canal mesiovestibular"},
      {"canal meso, vestibular", "canal meso, vestibular"},
      {"canal meso\nvestibular", "canal meso\nvestibular"},
      {"canal meso\u00a0vestibular", "canal meso\u00a0vestibular"},  // another kind of space
      {"restaurado com número de vidro.", "restaurado com ionômero de vidro."},
      {"o número do dente", "o número do dente"},
      {"Número de vidro", "Ionômero de vidro"},
      {"GUTAPESTE no canal", "Guta-percha no canal"},
      {"lesão mésiovestibular", "lesão mesiovestibular"},
      {"cario na oclusal", "cárie na oclusal"},
      {"carioca", "carioca"},
      {"cariobis cario", "cariobis cárie"},
      {"terceiro mola inferior; terceiro malar", "terceiro molar inferior; terceiro molar"},
      {"comprimentos... cumprimentos de trabalho", "comprimentos... comprimentos de trabalho"},
      {"pré-apical e pre apical", "periapical e periapical"},
      {"(de pirona)", "(dipirona)"},
      {"«Édema» adema", "«Édema» edema"},
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(vozCorrigir(c.entrada, base()), c.saida) << c.entrada;
  EXPECT_EQ(vozCorrigir("molibilidade", {}), "molibilidade");
  // bytes that are no UTF-8 pass untouched, and separate words
  EXPECT_EQ(vozCorrigir("a\xff" "cario\xfe", base()), "a\xff" "cárie\xfe");
}

TEST(VozCorrecoes, MontagemRecusaNegacaoEDigito) {
  VozTabela t = {{"não dói", "dói"},    {"dor", "sem dor"},   {"dente 3", "dente"}, {"dez", "10"},
                 {"  ", "x"},             {"xis", "   "},       {"ionomero", "  ionômero "},
                 {"a b c d", "quatro"},   {"Mesio vestibular", "mesiovestibular"}};
  auto l = vozMontarCorrecoes(t);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].de, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(l[1].de, (std::vector<std::string>{"mesio", "vestibular"}));
  EXPECT_EQ(l[2].para, "ionômero");  // trimmed
  // the same folded words as another built-in key give the same replacement
  int iguais = 0;
  for (const auto& c : base())
    if (c.de == std::vector<std::string>{"mesio", "lingual"}) {
      ++iguais;
      EXPECT_EQ(c.para, "mesiolingual");
    }
  EXPECT_EQ(iguais, 2);
}
