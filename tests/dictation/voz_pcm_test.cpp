// The audio the page posts: little-endian floats, values outside -8..8 or not numbers read as 0,
// the length checked before anything is converted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dictation/voz_amostra.hpp"
#include "dictation/voz_nativo_vida.hpp"

namespace {
Resultado<std::vector<float>> ler(std::string corpo) {
  httplib::Request q;
  q.method = "POST";
  q.body = std::move(corpo);
  Pedido p(q, nullptr);
  return vozLerPCM(p);
}
std::string bytes(const std::vector<float>& v) {
  std::string b(v.size() * 4, '\0');
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}
}  // namespace

TEST(VozPCM, ValoresForaDaFaixaViramZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  auto v = ler(bytes({9.5f, nan, -8.0f, 8.0f, 0.25f, -8.001f, inf, -inf}));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (std::vector<float>{0, 0, -8, 8, 0.25f, 0, 0, 0}));
  // little-endian on the wire, whatever the value
  EXPECT_EQ(*ler(std::string("\x00\x00\x80\x3f", 4)), std::vector<float>{1.0f});
}

TEST(VozPCM, Tamanhos) {
  struct Caso {
    size_t n;
    const char* erro;
  } casos[] = {{0, "áudio inválido"}, {2, "áudio inválido"}, {6, "áudio inválido"}, {4, nullptr},
               {vozCorpoMaximo, nullptr}, {vozCorpoMaximo + 4, "trecho longo demais"}, {vozCorpoMaximo + 1, "trecho longo demais"}};
  for (const auto& c : casos) {
    auto v = ler(std::string(c.n, '\0'));
    if (c.erro) {
      ASSERT_FALSE(v) << c.n;
      EXPECT_EQ(v.error().msg, c.erro) << c.n;
    } else {
      ASSERT_TRUE(v) << c.n;
      EXPECT_EQ(v->size(), c.n / 4);
    }
  }
}

TEST(VozAmostra, DozeSegundosEntreMenosUmEUm) {
  auto a = vozAmostra();
  ASSERT_EQ(a.size(), vozAmostraTamanho);
  for (float x : a) ASSERT_TRUE(x >= -1.0f && x <= 1.0f);
  // speech normalised to 1 dB below full scale, through both signs
  float menor = *std::min_element(a.begin(), a.end()), maior = *std::max_element(a.begin(), a.end());
  EXPECT_NEAR(std::max(maior, -menor), 0.877f, 0.01f);
  EXPECT_GT(maior, 0.5f);
  EXPECT_LT(menor, -0.5f);
}
