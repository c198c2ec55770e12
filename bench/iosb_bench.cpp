// NanoPix's image reader against the zstd tool: a whole process that reads a 4000 × 3000 .iosb
// and builds its DICOM file, against `zstd -d -c <file> > /dev/null`, medians of repeated runs,
// printed as a ratio (goal: at most 1.3). Usage: bench_iosb [runs]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/descritor.hpp"
#include "bench/medir.hpp"
#include "imaging/iosb.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/imaging/apoio_iosb.hpp"

namespace {

Resultado<iosbImagem> lerArquivo(const std::string& caminho) {
  Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
  return lerIosb([&](char* buf, std::size_t n) -> Resultado<std::size_t> {
    ssize_t k = ::read(fd.get(), buf, n);
    if (k < 0) return falha("read");
    return std::size_t(k);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--ler") {
    auto img = lerArquivo(argv[2]);
    if (!img) return std::fprintf(stderr, "%s\n", img.error().msg.c_str()), 1;
    // as the route asks it: the image's key names its instance
    std::string d = dicom(*img, {.chave = argv[2]});
    return d.size() > 132 ? 0 : 1;
  }
  int vezes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::string pasta = pastaDoBench("bench-iosb");
  // a radiograph's samples: smooth with noise, as a sensor gives them, so they compress as such
  std::string px(4000u * 3000u * 2u, '\0');
  std::mt19937 g(5);
  for (std::size_t i = 0; i < 4000u * 3000u; ++i)
    apoio::u16(px, 2 * i, std::uint16_t(20000 + (i % 4000) * 5 + (i / 4000) * 3 + g() % 64));
  std::string cru = apoio::montar({.linhas = 3000, .colunas = 4000, .campo3 = px});
  std::ofstream(pasta + "/cru", std::ios::binary) << cru;
  if (apoio::rodar({"zstd", "-q", "-3", pasta + "/cru", "-o", pasta + "/img.iosb"}).status != 0) return 1;
  std::string eu = std::filesystem::canonical("/proc/self/exe").string();
  double nosso = mediana({eu, "--ler", pasta + "/img.iosb"}, vezes);
  double ref = mediana({"zstd", "-d", "-q", "-c", pasta + "/img.iosb"}, vezes);
  std::printf("iosb 4000 × 3000: leitor + DICOM %.0f ms, zstd -d %.0f ms, razão %.2f (meta: até 1,3)\n", nosso, ref,
              nosso / ref);
  naTabela("ler iosb e escrever DICOM", "zstd -d", Meta::ate, 1.3, nosso / ref);
  // the streamed reading gives the same file as the buffer the tool wrote, decoded whole
  auto lida = lerArquivo(pasta + "/img.iosb");
  auto inteira = iosbDecodificar(std::make_shared<const std::string>(cru));
  bool iguais = lida && inteira && dicom(*lida, {.chave = "x"}) == dicom(*inteira, {.chave = "x"});
  std::printf("DICOM igual ao do buffer inteiro: %s\n", iguais ? "sim" : "NÃO");
  std::filesystem::remove_all(pasta);
  return iguais ? 0 : 1;
}
