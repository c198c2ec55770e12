// logMel of 3, 10 and 28 s of noise against numpy computing the same direct DFT (float64 matrix
// products) and filters, measured in the same run; prints the medians and the ratios
// program/numpy (goal: at most 1.5).
//
//   ninja -C build bench_voz_mel && build/bench_voz_mel [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "bench/medir.hpp"
#include "dictation/voz_mel.hpp"
#include "tests/apoio/rodar.hpp"

int main(int argc, char** argv) {
  int voltas = argc > 1 ? std::atoi(argv[1]) : 7;
  std::string pasta = pastaDoBench("bench-mel");
  std::mt19937 gen(1);
  std::normal_distribution<float> normal(0, 0.2f);
  const int segundos[] = {3, 10, 28};
  std::vector<std::string> args = {apoio::python3(), std::string(TAVIK_FONTES) + "/bench/voz_mel_numpy.py",
                                   std::to_string(voltas)};
  std::vector<double> nosso;
  melPreparar(128);  // the tables are built once per process, not per call
  for (int s : segundos) {
    std::vector<float> x(size_t(s) * 16000);
    for (auto& v : x) v = normal(gen);
    std::string arq = pasta + "/" + std::to_string(s) + ".f32";
    std::ofstream(arq, std::ios::binary).write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * 4));
    args.push_back(arq);
    std::vector<double> t;
    for (int i = 0; i < voltas; ++i) {
      auto a = std::chrono::steady_clock::now();
      auto m = logMel(x, 128);
      t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
      if (m.size() != 128u * melQuadros) return 1;
    }
    std::sort(t.begin(), t.end());
    nosso.push_back(t[t.size() / 2]);
  }
  auto saida = apoio::rodar(args);
  if (saida.status != 0) {
    std::fprintf(stderr, "voz_mel_numpy.py falhou (python3-numpy?)\n");
    return 1;
  }
  std::filesystem::remove_all(pasta);
  std::istringstream linhas(saida.texto);
  for (size_t i = 0; i < std::size(segundos); ++i) {
    double ref = 0;
    linhas >> ref;
    std::printf("%2d s: logMel %8.1f ms  numpy %8.1f ms  razão %.3f (mediana de %d; meta <= 1.5)\n", segundos[i],
                nosso[i], ref, nosso[i] / ref, voltas);
    naTabela("logMel de " + std::to_string(segundos[i]) + " s", "numpy", Meta::ate, 1.5, nosso[i] / ref);
  }
  return 0;
}
