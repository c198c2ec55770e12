// The speech models' download and check against the tools a person would use, in the same run:
// a 200 MB file from the stand-in repository on loopback through baixarRetomando against
// `curl -o` of the same address (goal: at most 1.2), and the first full check of a set against
// `sha256sum` of its files (goal: at most 1.1). Medians of the rounds.
//
//   ninja -C build bench_voz_baixar && build/bench_voz_baixar [rounds] [MB]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "bench/medir.hpp"
#include "dictation/voz.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/fakes/repositorio_voz.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const int voltas = argc > 1 ? std::atoi(argv[1]) : 3;
  const size_t mb = argc > 2 ? size_t(std::atoi(argv[2])) : 200;
  const std::string pasta = pastaDoBench("bench-voz-baixar");
  std::string bytes(mb << 20, '\0');
  std::mt19937_64 g(7);
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    uint64_t v = g();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  falso::RepositorioVoz repo;
  repo.arquivos["modelo.onnx"] = bytes;
  if (!repo.iniciar()) return 1;
  const std::string url = repo.url("/modelo.onnx");

  std::vector<double> nosso, curl;
  for (int i = 0; i < voltas; ++i) {
    const std::string parcial = pasta + "/nosso.baixando";
    fs::remove(parcial);
    auto t0 = std::chrono::steady_clock::now();
    if (!baixarRetomando(url, parcial, int64_t(bytes.size()), [](int64_t) {})) return 1;
    nosso.push_back(segundosDesde(t0) * 1000);
    if (fs::file_size(parcial) != bytes.size()) return 1;
    curl.push_back(tempo({"curl", "-s", "-o", pasta + "/curl.bin", url}));
  }
  const double b = mediana(nosso), c = mediana(curl);
  std::printf("download de %zu MB: baixarRetomando %8.1f ms  curl -o %8.1f ms  razão %.3f (meta <= 1.2)\n", mb, b, c,
              b / c);
  naTabela("baixarRetomando", "curl -o", Meta::ate, 1.2, b / c);

  // the first full check: each round a new path (a hard link), so the mark cache has none
  const std::string sha = apoio::rodar({"sha256sum", pasta + "/curl.bin"}).texto.substr(0, 64);
  std::vector<double> conferir, referencia;
  for (int i = 0; i < voltas; ++i) {
    const std::string sub = pasta + "/conjunto" + std::to_string(i);
    fs::create_directories(sub);
    fs::create_hard_link(pasta + "/curl.bin", sub + "/modelo.onnx");
    VozConjunto conj({{"modelo.onnx", "modelo.onnx", sha, int64_t(bytes.size())}}, "", sub);
    auto t0 = std::chrono::steady_clock::now();
    if (!conj.pronto()) return 1;
    conferir.push_back(segundosDesde(t0) * 1000);
    referencia.push_back(tempo({"sha256sum", sub + "/modelo.onnx"}));
  }
  const double v = mediana(conferir), s = mediana(referencia);
  std::printf("conferência inteira:     pronto %8.1f ms  sha256sum %8.1f ms  razão %.3f (meta <= 1.1)\n", v, s, v / s);
  naTabela("conferência inteira do modelo", "sha256sum", Meta::ate, 1.1, v / s);
  fs::remove_all(pasta);
  return 0;
}
