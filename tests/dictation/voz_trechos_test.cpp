// Long recordings cut at the quietest 300 ms of each chunk's second half.
#include <gtest/gtest.h>

#include <random>

#include "dictation/voz_trechos.hpp"

namespace {
std::vector<float> ruido(size_t n) {
  std::mt19937 gen(11);
  std::normal_distribution<float> normal(0, 0.3f);
  std::vector<float> v(n);
  for (auto& s : v) s = normal(gen);
  return v;
}

TEST(VozTrechos, CortaNoMeioDoSilencio) {
  struct Caso {
    const char* nome;
    size_t amostras;
    std::vector<std::pair<size_t, size_t>> silencios;  // [de, ate)
    bool tudoSilencio;
    std::vector<size_t> tamanhos;
  } casos[] = {
      // windows start at 224,000 + 480 k: the one at 300,800 is silent, its middle 303,200
      {"600 mil com silêncio", 600'000, {{300'800, 305'600}}, false, {303'200, 296'800}},
      // silence that spans two windows' halves: the first window fully inside wins
      {"silêncio mais longo", 600'000, {{400'100, 420'000}}, false, {402'560, 197'440}},
      {"tudo silêncio: a primeira janela", 600'000, {}, true, {226'400, 373'600}},
      {"exatamente 28 s", 448'000, {}, false, {448'000}},
      {"nada", 0, {}, false, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto v = c.tudoSilencio ? std::vector<float>(c.amostras, 0.0f) : ruido(c.amostras);
    for (auto [de, ate] : c.silencios) std::fill(v.begin() + ptrdiff_t(de), v.begin() + ptrdiff_t(ate), 0.0f);
    auto t = vozTrechos(v, 448'000);
    ASSERT_EQ(t.size(), c.tamanhos.size());
    const float* p = v.data();
    for (size_t i = 0; i < t.size(); ++i) {
      EXPECT_EQ(t[i].size(), c.tamanhos[i]);
      EXPECT_EQ(t[i].data(), p);  // views over the samples, one after another
      p += t[i].size();
    }
  }
}

TEST(VozTrechos, GravacaoLongaEmPedacosDeAte28s) {
  auto v = ruido(2'000'000);
  auto t = vozTrechos(v, 448'000);
  ASSERT_EQ(t.size(), 6u);
  size_t total = 0;
  for (const auto& x : t) {
    EXPECT_GT(x.size(), 224'000u);
    EXPECT_LE(x.size(), 448'000u);
    EXPECT_EQ(x.data(), v.data() + total);
    total += x.size();
  }
  EXPECT_EQ(total, v.size());
}
}  // namespace
