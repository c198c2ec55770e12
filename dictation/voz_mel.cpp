/*
 * Turns audio samples into the encoder's log-mel input. logMel asks melPreparar for the tables of
 * its band count, then windows, transforms, filters and takes the log frame by frame, and at the
 * end scales the values against the loudest one. The lock guards only the cache map: the stored
 * tables are const, so frames are computed without it.
 */
#include "dictation/voz_mel.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

#include "base/trava_ordenada.hpp"

namespace {
constexpr double piso = 1e-10;
constexpr double log10Piso = -10.0;  // log10(piso): every value of a silent frame
constexpr double ln10Inverso = 0.4342944819032518;
constexpr double passoLog = 1.8562979903656263 / 27;  // ln(6.4) / 27

// Linear below mel 15 and exponential from there on; both forms give 1,000 Hz at 15 (15 × 200 /
// 3), so the scale has no jump.
double hzDoMel(double m) { return m < 15 ? m * 200.0 / 3.0 : 1000.0 * std::exp((m - 15) * passoLog); }

TravaOrdenada cacheTrava{posto::folha, "melCache"};
std::map<int, std::shared_ptr<const MelTabelas>> cache;  // under cacheTrava

std::shared_ptr<const MelTabelas> construir(int faixas) {
  auto t = std::make_shared<MelTabelas>();
  t->faixas = faixas;
  t->cos.resize(size_t(melJanela) * melBins);
  t->sin.resize(size_t(melJanela) * melBins);
  t->jan.resize(melJanela);
  for (int n = 0; n < melJanela; ++n) {
    t->jan[n] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / melJanela);
    for (int k = 0; k < melBins; ++k) {
      // The phase repeats every 400 steps, so the remainder keeps the angle under one turn, where
      // the cosine is most precise: k = 3, n = 200 gives 600 mod 400 = 200, an angle of π.
      double ang = 2 * std::numbers::pi * double((k * n) % melJanela) / melJanela;
      t->cos[size_t(n) * melBins + k] = std::cos(ang);
      t->sin[size_t(n) * melBins + k] = std::sin(ang);
    }
  }
  t->filtros = melFiltros(faixas);
  return t;
}
}  // namespace

std::vector<double> melFiltros(int faixas) {
  double melMax = 15 + std::log(8.0) / passoLog;
  std::vector<double> hz(size_t(faixas) + 2);
  for (int i = 0; i < faixas + 2; ++i) hz[i] = hzDoMel(i * melMax / (faixas + 1));
  std::vector<double> f(size_t(faixas) * melBins);
  for (int j = 0; j < faixas; ++j) {
    double f0 = hz[j], f1 = hz[j + 1], f2 = hz[j + 2];
    for (int k = 0; k < melBins; ++k) {
      double fk = k * 8000.0 / 200.0;
      // The smaller of the rising and falling slopes forms the triangle, and the zero cuts it off
      // outside f0 to f2. With edges 0, 40 and 80 Hz, bin 1 gets 1 × 2 / 80 = 0.025.
      double w = std::max(0.0, std::min((fk - f0) / (f1 - f0), (f2 - fk) / (f2 - f1)));
      f[size_t(j) * melBins + k] = w * 2.0 / (f2 - f0);
    }
  }
  return f;
}

std::shared_ptr<const MelTabelas> melPreparar(int faixas) {
  {
    std::lock_guard g(cacheTrava);
    if (auto it = cache.find(faixas); it != cache.end()) return it->second;
  }
  // built outside the lock: two callers may both build, and the first stored stays in use
  auto t = construir(faixas);
  std::lock_guard g(cacheTrava);
  return cache.try_emplace(faixas, std::move(t)).first->second;
}

std::vector<float> logMel(std::span<const float> amostras, int faixas) {
  auto tab = melPreparar(faixas);
  const size_t a = std::min(amostras.size(), size_t(melAmostras));
  // Later frames would see only silence, so they keep the floor value set below. For 16,000
  // samples, 16,200 / 160 = 101, plus 2 makes 103 frames, the last one already silent.
  const int computados = int(std::min<size_t>((a + 200) / melPasso + 2, melQuadros));

  std::vector<double> v(size_t(faixas) * melQuadros, log10Piso);
  double maximo = computados < melQuadros ? log10Piso : -INFINITY;
  double x[melJanela], re[melBins], im[melBins], pot[melBins];
  for (int t = 0; t < computados; ++t) {
    for (int i = 0; i < melJanela; ++i) {
      // Frames are centred on 160t, so both ends are mirrored without repeating the edge sample:
      // -200 reads 200, and 480,000 reads 479,998.
      long n = long(melPasso) * t + i - melJanela / 2;
      if (n < 0) n = -n;
      if (n >= melAmostras) n = 2L * (melAmostras - 1) - n;
      x[i] = (size_t(n) < a ? double(amostras[size_t(n)]) : 0.0) * tab->jan[i];
    }
    std::fill(std::begin(re), std::end(re), 0.0);
    std::fill(std::begin(im), std::end(im), 0.0);
    for (int i = 0; i < melJanela; ++i) {
      const double* c = &tab->cos[size_t(i) * melBins];
      const double* s = &tab->sin[size_t(i) * melBins];
      const double xi = x[i];
      for (int k = 0; k < melBins; ++k) {
        re[k] += c[k] * xi;
        im[k] -= s[k] * xi;
      }
    }
    for (int k = 0; k < melBins; ++k) pot[k] = re[k] * re[k] + im[k] * im[k];
    for (int b = 0; b < faixas; ++b) {
      const double* f = &tab->filtros[size_t(b) * melBins];
      double e = 0;
      for (int k = 0; k < melBins; ++k) e += f[k] * pot[k];
      double l = std::log(std::max(e, piso)) * ln10Inverso;
      v[size_t(b) * melQuadros + t] = l;
      maximo = std::max(maximo, l);
    }
  }
  std::vector<float> saida(v.size());
  // With a maximum of 1, values under -7 are raised to -7 and the output runs from -0.75 to 1.25.
  const double chao = maximo - 8;
  for (size_t i = 0; i < v.size(); ++i) saida[i] = float((std::max(v[i], chao) + 4) * 0.25);
  return saida;
}
