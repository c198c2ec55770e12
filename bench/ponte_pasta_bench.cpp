// The watched folder's walk of the sensor bridge (psListarPasta, run every 2.5 s while a wait is
// polled) on 60,000 files four folders deep against `find <folder> -maxdepth 5 -type f -printf
// '%s %T@\n'` over the same tree, whole processes, medians of repeated runs, printed as a ratio
// (goal: at most 1.5). Usage: bench_ponte_pasta [runs]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/medir.hpp"
#include "imaging/ponte_esperas.hpp"
#include "tests/apoio/processo.hpp"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--listar") {
    auto l = psListarPasta(argv[2]);
    return l && l->size() == 30000 ? 0 : 1;
  }
  int vezes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string pasta = pastaDoBench("bench-ponte-pasta");
  // 10 × 10 × 6 folders, 4 levels down, of 100 files each: half images of 64 bytes or more
  const std::string bytes(100, 'x');
  for (int a = 0; a < 10; ++a)
    for (int b = 0; b < 10; ++b)
      for (int c = 0; c < 6; ++c) {
        std::string d = pasta + "/a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" + std::to_string(c) + "/d";
        std::filesystem::create_directories(d);
        for (int i = 0; i < 100; ++i) {
          int fd = ::open((d + "/f" + std::to_string(i) + (i % 2 ? ".png" : ".dat")).c_str(), O_CREAT | O_WRONLY, 0600);
          if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) return 1;
          ::close(fd);
        }
      }
  double nosso = mediana({argv[0], "--listar", pasta}, vezes);
  double ref = mediana({"find", pasta, "-maxdepth", "5", "-type", "f", "-printf", "%s %T@\\n"}, vezes);
  std::printf("pasta observada de 60.000 arquivos: psListarPasta %.1f ms, find %.1f ms, razão %.2f (meta: até 1,5)\n",
              nosso, ref, nosso / ref);
  naTabela("psListarPasta de 60.000 arquivos", "find", Meta::ate, 1.5, nosso / ref);
  std::filesystem::remove_all(pasta);
  return 0;
}
