// The one walk of SOPRO Imaging's folder for a moved image (the file-name table of 300,000
// entries) against `find <folder>` over the same tree, whole processes, medians of repeated runs,
// printed as a ratio (goal: at most 1.5). Usage: bench_sopro [runs]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/medir.hpp"
#include "imaging/sopro.hpp"
#include "tests/apoio/processo.hpp"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--achar") {
    ::setenv("TAVIK_SOPRO", argv[2], 1);
    auto ind = soproIndexar();
    if (!ind || (*ind)->imgs.size() != 1) return 1;
    // the stored folder no longer exists: found through the walk
    std::string achado = soproArquivo(**ind, (*ind)->imgs[0]);
    return achado.ends_with("/p0999/ultima.jpg") && (*ind)->percursos == 1 ? 0 : 1;
  }
  int vezes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string pasta = pastaDoBench("bench-sopro");
  std::string raiz = pasta + "/Images SOPRO-Imaging";
  // 1,000 folders of 298 files and the lists: about 300,000 entries, under the cap, the image
  // sought at the walk's very end
  for (int p = 0; p < 1000; ++p) {
    char d[16];
    std::snprintf(d, sizeof d, "/p%04d", p);
    std::filesystem::create_directories(raiz + d);
    for (int i = 0; i < 298; ++i)
      ::close(::open((raiz + d + "/img" + std::to_string(i) + (i % 2 ? ".jpg" : ".dat")).c_str(),
                     O_CREAT | O_WRONLY, 0600));
  }
  ::close(::open((raiz + "/p0999/ultima.jpg").c_str(), O_CREAT | O_WRONLY, 0600));
  std::ofstream(raiz + "/PATFILE.IDX", std::ios::binary) << std::string("1\0;\0A\0\n\0", 8);
  std::ofstream(raiz + "/ACQ2024.IDX", std::ios::binary) << "0101-1000;S;a;b;c;d;e;f;1;E:\\Antiga\\outra\\ultima.jpg\n";
  std::string eu = std::filesystem::canonical("/proc/self/exe").string();
  double nosso = medianaDe([&] { return tempo({eu, "--achar", raiz}); }, vezes);
  double ref = medianaDe([&] { return tempo({"find", raiz}); }, vezes);
  std::printf("tabela de nomes do SOPRO, 300.000 entradas: %.0f ms, find %.0f ms, razão %.2f (meta: até 1,5)\n", nosso,
              ref, nosso / ref);
  naTabela("tabela de nomes do SOPRO", "find", Meta::ate, 1.5, nosso / ref);
  if (!std::getenv("BENCH_MANTER")) std::filesystem::remove_all(pasta);
  else std::printf("%s\n", raiz.c_str());
  return 0;
}
