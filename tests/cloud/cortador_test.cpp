// The content-defined chunker: cuts by content, whatever the reads look like.
#include "cloud/cortador.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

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

// Every chunk the cutter gives, up to the end.
template <class Cortador>
std::vector<std::string> todos(Cortador& c) {
  std::vector<std::string> r;
  for (;;) {
    auto p = c.proximo();
    EXPECT_TRUE(p);
    if (!p || !*p) return r;
    r.push_back(std::move(**p));
  }
}

std::vector<std::string> cortar(cnLeitor leitor) {
  cnCortador c(std::move(leitor), segredos());
  return todos(c);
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
  auto leitor = [&](char* d, size_t n) -> Resultado<size_t> {
    if (++chamadas > 2) return falha("disco saiu");
    std::fill_n(d, std::min<size_t>(n, 1000), 'x');
    return std::min<size_t>(n, 1000);
  };
  cnCortador c(leitor, segredos());
  auto r = c.proximo();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "disco saiu");
  // and the same through the cutter that searches on threads
  chamadas = 0;
  cnCortadorParalelo p(leitor, segredos(), [](std::vector<std::function<void()>>& t) {
    for (auto& f : t) f();
  });
  r = p.proximo();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "disco saiu");
}

namespace {
// Runs the jobs on threads of their own, or one after the other from the last: the cuts must not
// depend on which stretch is searched first.
void emThreads(std::vector<std::function<void()>>& t) {
  std::vector<std::jthread> th;
  for (auto& f : t) th.emplace_back(f);
}
void aoContrario(std::vector<std::function<void()>>& t) {
  for (auto it = t.rbegin(); it != t.rend(); ++it) (*it)();
}

std::vector<std::string> cortarParalelo(cnLeitor leitor, cnEspalhar espalhar, size_t janela) {
  cnCortadorParalelo c(std::move(leitor), segredos(), std::move(espalhar), janela);
  return todos(c);
}

constexpr uint64_t marca = uint64_t(1) << 43;

// A byte whose long runs never cut.
char semCorte(const cnSegredos& s) {
  for (int v = 0;; ++v) {
    uint64_t h = 0;
    bool corta = false;
    for (int k = 0; k < 80 && !corta; ++k) corta = (h = 2 * h + s.gear[v]) < marca;
    if (!corta) return char(v);
  }
}

// The bytes before and three more whose hash falls below the mark at the last one: base is what
// the bytes before leave in the hash, already shifted past the three (0: none, and then neither
// of the first two positions cuts).
std::string ultimosTres(const cnSegredos& s, std::string antes, uint64_t base) {
  const auto& g = s.gear;
  for (int x = 0; x < 256; ++x)
    for (int y = 0; y < 256; ++y)
      for (int z = 0; z < 256; ++z)
        if (base + 4 * g[x] + 2 * g[y] + g[z] < marca && (base != 0 || (g[x] >= marca && 2 * g[x] + g[y] >= marca)))
          return antes + char(x) + char(y) + char(z);
  return "";
}

// n bytes (at most 64) whose hash from zero cuts at the last one.
std::string janelaQueCorta(const cnSegredos& s, size_t n) {
  for (uint64_t semente = 10;; ++semente) {
    std::string r = aleatorio(n - 3, semente);
    uint64_t base = 0;
    for (size_t t = 0; t < n - 3; ++t) base += s.gear[uint8_t(r[t])] << (n - 1 - t);
    if (auto w = ultimosTres(s, r, base); !w.empty()) return w;
  }
}
}  // namespace

// The cut points searched over threads are the one-thread cutter's, byte for byte: where the hash
// starts inside a chunk, at the 64th hashed byte, where a searched stretch or a quarter of one
// begins, where a stretch ends, where a window read ahead begins, at the limits, whatever the
// windows and the reads look like.
TEST(CortadorParalelo, MesmosPedacosQueOCortadorDeUmaLinha) {
  auto s = segredos();
  const char b = semCorte(*s);
  const std::string tres = ultimosTres(*s, "", 0), janela = janelaQueCorta(*s, 64), quase = janelaQueCorta(*s, 63);
  ASSERT_EQ(tres.size(), 3u);
  const size_t trecho = 2u << 20;  // a stretch of the search; the first begins at byte 63
  const size_t janela12 = 12u << 20;  // windows read ahead of 12 MiB: the second begins there
  struct Caso {
    const char* nome;
    std::string entrada;
    std::vector<size_t> inicio;  // the leading chunks' sizes the case is made for
  };
  const Caso casos[] = {
      {"vazio", ""},
      {"pequeno", "abc"},
      {"exatamente o mínimo", aleatorio(cnCorteMinimo, 8)},
      {"mínimo e um pouco", aleatorio(cnCorteMinimo + 70, 9)},
      {"corte no terceiro byte do hash", std::string(cnCorteMinimo, b) + tres + aleatorio(3u << 20, 11),
       {cnCorteMinimo + 3}},
      {"corte no 63º byte do hash", std::string(cnCorteMinimo, b) + quase + aleatorio(3u << 20, 16),
       {cnCorteMinimo + 63}},
      {"corte no 64º byte do hash", std::string(cnCorteMinimo, b) + janela + aleatorio(3u << 20, 12),
       {cnCorteMinimo + 64}},
      {"corte no começo de um trecho", std::string(trecho, b) + janela + aleatorio(1u << 20, 13), {trecho + 64}},
      {"corte no começo do terceiro quarto de um trecho",
       std::string(trecho + trecho / 2, b) + janela + aleatorio(1u << 20, 18), {trecho + trecho / 2 + 64}},
      {"corte no fim de um trecho", std::string(trecho - 1, b) + janela + aleatorio(1u << 20, 14), {trecho + 63}},
      {"sem corte por mais de 8 MiB", std::string((17u << 20) + 5, b), {cnCorteMaximo, cnCorteMaximo, (1u << 20) + 5}},
      {"corte no começo da segunda janela lida adiante",
       std::string(janela12 - 63, b) + janela + aleatorio(1u << 20, 17), {cnCorteMaximo, janela12 - cnCorteMaximo + 1}},
      {"misto", entradaMista()},
      {"muitos pedaços", aleatorio(70u << 20, 15)},
  };
  std::mt19937 g(4);
  for (const auto& c : casos) {
    auto umaLinha = cortar(leitorDe(c.entrada, [] { return SIZE_MAX; }));
    ASSERT_GE(umaLinha.size(), c.inicio.size()) << c.nome;
    for (size_t i = 0; i < c.inicio.size(); ++i)
      ASSERT_EQ(umaLinha[i].size(), c.inicio[i]) << c.nome << ": the case must reach the place it is made for";
    // the sizes tell which cut moved; the bytes that nothing else changed
    auto inteiro = cortarParalelo(leitorDe(c.entrada, [] { return SIZE_MAX; }), emThreads, 0);
    EXPECT_EQ(tamanhos(inteiro), tamanhos(umaLinha)) << c.nome;
    EXPECT_TRUE(inteiro == umaLinha) << c.nome;
    auto picado = cortarParalelo(leitorDe(c.entrada, [&g] { return size_t(g() % 3000000 + 1); }), aoContrario,
                                 64u << 20);
    EXPECT_EQ(tamanhos(picado), tamanhos(umaLinha)) << c.nome;
    EXPECT_TRUE(picado == umaLinha) << c.nome;
    auto doze = cortarParalelo(leitorDe(c.entrada, [] { return SIZE_MAX; }), emThreads, janela12);
    EXPECT_EQ(tamanhos(doze), tamanhos(umaLinha)) << c.nome;
    EXPECT_TRUE(doze == umaLinha) << c.nome;
    // the views handed without a copy stay whole while the later chunks are read and cut
    cnCortadorParalelo cv(leitorDe(c.entrada, [] { return SIZE_MAX; }), segredos(), emThreads, 0);
    std::vector<cnPedacoVista> vistas;
    for (auto v = cv.proximaVista(); v && *v; v = cv.proximaVista()) vistas.push_back(std::move(**v));
    std::vector<std::string> dasVistas;
    for (auto& v : vistas) dasVistas.emplace_back(v.bytes);
    EXPECT_TRUE(dasVistas == umaLinha) << c.nome;
  }
  auto t = entradaMista();
  auto umByte = cortarParalelo(leitorDe(t, [] { return size_t(1); }), emThreads, 0);
  auto umaLinha = cortar(leitorDe(t, [] { return SIZE_MAX; }));
  EXPECT_EQ(tamanhos(umByte), tamanhos(umaLinha));
  EXPECT_TRUE(umByte == umaLinha);
}
