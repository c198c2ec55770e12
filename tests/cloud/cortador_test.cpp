// The content-defined chunker: cuts by content, whatever the reads look like.
#include "cloud/cortador.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/cloud/apoio_comum.hpp"

namespace {
using apoio::aleatorio;

std::shared_ptr<const cnSegredos> segredos() { return *cnDerivarSegredos(std::string(32, '\x42')); }

// Reads the text in pieces whose sizes come from passo (at most what was asked).
cnLeitor leitorDe(const std::string& texto, std::function<size_t()> passo) {
  auto pos = std::make_shared<size_t>(0);
  return [&texto, pos, passo](char* d, size_t n) -> Resultado<size_t> {
    size_t k = std::min({n, texto.size() - *pos, passo()});
    std::copy_n(texto.data() + *pos, k, d);
    *pos += k;
    return k;
  };
}

std::vector<std::string> cortar(cnLeitor leitor) {
  cnCortador c(std::move(leitor), segredos());
  std::vector<std::string> r;
  for (;;) {
    auto p = c.proximo();
    EXPECT_TRUE(p);
    if (!p || !*p) return r;
    r.push_back(std::move(**p));
  }
}

std::vector<size_t> tamanhos(const std::vector<std::string>& v) {
  std::vector<size_t> r;
  for (auto& s : v) r.push_back(s.size());
  return r;
}

// Random stretches mixed with repeated text, so there are several cuts.
std::string entradaMista() {
  std::string t = aleatorio(9u << 20, 1);
  for (int i = 0; i < 120000; ++i)
    t += "{\"paciente\":\"p" + std::to_string(i) + "\",\"ok\":true},";
  t += aleatorio(7u << 20, 2);
  return t;
}
}  // namespace

TEST(Cortador, InteiroOuUmByteDeCadaVezDaOMesmoCorte) {
  std::string t = entradaMista();
  auto inteiro = cortar(leitorDe(t, [] { return SIZE_MAX; }));
  auto umByte = cortar(leitorDe(t, [] { return size_t(1); }));
  std::mt19937 g(3);
  auto picado = cortar(leitorDe(t, [&g] { return size_t(g() % 70000 + 1); }));
  ASSERT_GT(inteiro.size(), 3u);
  EXPECT_EQ(tamanhos(inteiro), tamanhos(umByte));
  EXPECT_EQ(tamanhos(inteiro), tamanhos(picado));

  std::string junto;
  for (size_t i = 0; i < inteiro.size(); ++i) {
    junto += inteiro[i];
    if (i + 1 < inteiro.size()) {
      EXPECT_GT(inteiro[i].size(), cnCorteMinimo) << i;
      EXPECT_LE(inteiro[i].size(), cnCorteMaximo) << i;
    }
  }
  EXPECT_EQ(junto, t);
}

TEST(Cortador, CortesSeguemOConteudo) {
  // bytes put in front shift every offset; the cuts after the first re-align with the content
  std::string t = aleatorio(30u << 20, 5);
  auto antes = cortar(leitorDe(t, [] { return SIZE_MAX; }));
  std::string maior = aleatorio(1000, 6) + t;
  auto depois = cortar(leitorDe(maior, [] { return SIZE_MAX; }));
  ASSERT_GT(antes.size(), 4u);
  std::set<std::string> conhecidos(antes.begin(), antes.end());
  size_t iguais = 0;
  for (auto& p : depois) iguais += conhecidos.count(p);
  EXPECT_GE(iguais, antes.size() - 1);
}

TEST(Cortador, Limites) {
  struct Caso {
    const char* nome;
    std::string entrada;
    std::vector<size_t> esperado;
  } casos[] = {
      {"vazio", "", {}},
      {"pequeno", "abc", {3}},
      {"exatamente o mínimo", aleatorio(cnCorteMinimo, 8), {cnCorteMinimo}},
  };
  for (auto& c : casos)
    EXPECT_EQ(tamanhos(cortar(leitorDe(c.entrada, [] { return SIZE_MAX; }))), c.esperado) << c.nome;

  // a long run of one byte never cuts: the hash settles at -gear[b], far above the cut mark
  auto s = segredos();
  int b = 0;
  auto semCorte = [&](int v) {
    uint64_t h = 0;
    for (int k = 0; k < 80; ++k)
      if ((h = 2 * h + s->gear[v]) < (uint64_t(1) << 43)) return false;
    return true;
  };
  while (!semCorte(b)) ++b;
  std::string corrido((9u << 20) + 5, char(b));
  EXPECT_EQ(tamanhos(cortar(leitorDe(corrido, [] { return SIZE_MAX; }))),
            (std::vector<size_t>{cnCorteMaximo, (1u << 20) + 5}));
}

TEST(Cortador, ErroDoLeitorVoltaComoVeio) {
  int chamadas = 0;
  cnCortador c(
      [&](char* d, size_t n) -> Resultado<size_t> {
        if (++chamadas > 2) return falha("disco saiu");
        std::fill_n(d, std::min<size_t>(n, 1000), 'x');
        return std::min<size_t>(n, 1000);
      },
      segredos());
  auto r = c.proximo();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "disco saiu");
}
