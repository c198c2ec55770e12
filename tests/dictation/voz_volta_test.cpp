// The repetition cuts on the small set's tokenizer: letters are their byte ids and "." (standing
// for h in the lists) is the only token that ends a sentence.
#include <gtest/gtest.h>

#include "dictation/voz_token.hpp"
#include "tests/dictation/apoio_voz.hpp"

namespace {
// The static loads the small set's tokenizer on the first call and both tests then share it. Each
// test first asserts that the set's path is not empty, since this function dereferences the result
// without a check of its own.
const VozTokenizador& tok() {
  static const auto t = vozLerTokenizador(apoio_voz::conjunto() + "/tokenizer.json");
  return *t;
}

std::vector<int> ids(std::string_view letras) {
  std::vector<int> v;
  for (char c : letras) v.push_back(c == 'h' ? '.' : c);
  return v;
}

TEST(VozVolta, FimDeFrase) {
  ASSERT_FALSE(apoio_voz::conjunto().empty());
  for (auto [id, fim] : std::initializer_list<std::pair<int, bool>>{{'.', true}, {'!', true}, {'?', true},
                                                                   {'a', false}, {',', false}, {' ', false}})
    EXPECT_EQ(tok().fimDeFrase(id), fim) << char(id);
  EXPECT_FALSE(tok().fimDeFrase(tok().id("<|endoftext|>")));
}

TEST(VozVolta, CortesDasListas) {
  ASSERT_FALSE(apoio_voz::conjunto().empty());
  // Fourteen letters without h, so ids() puts no "." among them.
  const std::string b14 = "ijklmnopqrsyzw";  // no sentence end
  struct Caso {
    const char* nome;
    std::string lista;
    std::optional<size_t> igual, gagueira;
    size_t fica;  // what semVolta leaves
  } casos[] = {
      {"gaguejou a primeira frase", "abcdefghababab" "cdefgh", std::nullopt, 8, 8},
      {"só 7 depois de juntar", "abcdefhababcdefh", std::nullopt, std::nullopt, 16},
      {"28: os últimos 14 repetem", "ijklmnopqrstuh" "ijklmnopqrstuh", 14, std::nullopt, 14},
      {"27 nunca", "jklmnopqrstuh" "ijklmnopqrstuh", std::nullopt, std::nullopt, 27},
      {"a frase antes da repetição já veio", "tuh" + b14 + "vh" "tu" + b14, 19, std::nullopt, 19},
      {"a frase antes da repetição é nova", "tuh" + b14 + "vh" "gf" + b14, std::nullopt, std::nullopt, 35},
      {"sem fim de frase", "ab", std::nullopt, std::nullopt, 2},
      {"vazia", "", std::nullopt, std::nullopt, 0},
  };
  // In the fifth case the lengths are 3 + 14 + 2 + 2 + 14 = 35. The last 14 ids repeat those at 3,
  // so the repetition starts at 21, but the cut falls at 19, just after the "." and before the
  // "tu" that had also come already. With the new "gf" there, nothing is cut.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto v = ids(c.lista);
    EXPECT_EQ(tok().voltaIgual(v), c.igual);
    EXPECT_EQ(tok().voltaGagueira(v), c.gagueira);
    // When both kinds could cut, the equal repetition goes before the stutter.
    EXPECT_EQ(tok().volta(v), c.igual ? c.igual : c.gagueira);
    auto resto = tok().semVolta(v);
    ASSERT_EQ(resto.size(), c.fica);
    // What remains must be an untouched prefix of the list.
    EXPECT_TRUE(std::equal(resto.begin(), resto.end(), v.begin()));
  }
}
}  // namespace
