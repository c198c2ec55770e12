/*
 * Splits long audio into consecutive pieces of at most n samples, cutting in the middle of the
 * quietest 300 ms window of the second half; the pieces are views into the caller's samples.
 */
#include "dictation/voz_trechos.hpp"

namespace {
constexpr size_t janela = 4800;  // 300 ms at 16 kHz
constexpr size_t passo = 480;

double energia(std::span<const float> s) {
  double e = 0;
  for (float x : s) e += double(x) * double(x);
  return e;
}
}  // namespace

std::vector<std::span<const float>> vozTrechos(std::span<const float> amostras, size_t n) {
  std::vector<std::span<const float>> trechos;
  if (n == 0) return trechos;
  while (amostras.size() > n) {
    // Stands when no window fits, that is when n - n / 2 is below 4800.
    size_t corte = n;
    double menor = 0;
    bool achou = false;
    for (size_t ini = n / 2; ini + janela <= n; ini += passo) {
      double e = energia(amostras.subspan(ini, janela));
      if (!achou || e < menor) {
        menor = e;
        corte = ini + janela / 2;
        achou = true;
      }
    }
    trechos.push_back(amostras.first(corte));
    amostras = amostras.subspan(corte);
  }
  if (!amostras.empty()) trechos.push_back(amostras);
  return trechos;
}
