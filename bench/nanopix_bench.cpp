// The NanoPix index against the tools that read the same things: a whole process that builds the
// index of 200,000 studies and a 400,000-file tree, against `find <folder> -type f` plus
// `sqlite3 <db> "SELECT * FROM Study"`, medians of repeated runs, printed as a ratio (goal: at
// most 2). Usage: bench_nanopix [runs]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/medir.hpp"
#include "imaging/nanopix_imagem.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--indexar") {
    std::string conta = argv[3];
    gancho::pastaDados = [conta] { return conta; };
    ::setenv("TAVIK_NANOPIX", argv[2], 1);
    auto ind = npIndexar();
    if (!ind) return std::fprintf(stderr, "%s\n", ind.error().msg.c_str()), 1;
    return (*ind)->imgs.size() == 200000 ? 0 : 1;
  }
  int vezes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string pasta = pastaDoBench("bench-nanopix");
  std::string raiz = pasta + "/PatientData";
  std::filesystem::create_directories(raiz + "/database");
  std::filesystem::create_directories(pasta + "/conta");
  std::string banco = raiz + "/database/NanoPix.db3";
  if (apoio::rodar({"sqlite3", banco,
                    "CREATE TABLE Patient(pk TEXT, id TEXT, first_name TEXT, last_name TEXT, birthdate TEXT);"
                    "CREATE TABLE Study(pk INTEGER, patient_id TEXT, sop_instance_uid TEXT, image_name TEXT, "
                    "image_type TEXT, datetime TEXT, body_part_examined TEXT);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                    "INSERT INTO Patient SELECT 'P' || i, i, 'Nome' || i, 'Sobrenome', '1980-01-01' FROM n;"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                    "INSERT INTO Study SELECT i, 1 + i % 2000, '1.2.840.' || i, 'IMG' || i, 'iosb', "
                    "'2024-01-01 10:00:00', '11 21' FROM n;"})
          .status != 0)
    return 1;
  // two files per study: the image in its patient's folder and an exported picture elsewhere
  for (int p = 1; p <= 2000; ++p) std::filesystem::create_directories(raiz + "/" + std::to_string(p));
  std::filesystem::create_directories(raiz + "/export");
  for (int i = 1; i <= 200000; ++i) {
    int p = 1 + i % 2000;
    ::close(::open((raiz + "/" + std::to_string(p) + "/IMG" + std::to_string(i) + ".iosb").c_str(), O_CREAT | O_WRONLY, 0600));
    ::close(::open((raiz + "/export/IMG" + std::to_string(i) + ".png").c_str(), O_CREAT | O_WRONLY, 0600));
  }
  std::string eu = std::filesystem::canonical("/proc/self/exe").string();
  double nosso = medianaDe([&] { return tempo({eu, "--indexar", raiz, pasta + "/conta"}); }, vezes);
  double ref = medianaDe([&] {
    return tempo({"find", raiz, "-type", "f"}) + tempo({"sqlite3", banco, "SELECT * FROM Study"});
  }, vezes);
  std::printf("índice do NanoPix, 200.000 estudos e 400.000 arquivos: %.0f ms, find + sqlite3 %.0f ms, razão %.2f "
              "(meta: até 2)\n", nosso, ref, nosso / ref);
  naTabela("índice do NanoPix", "find + sqlite3", Meta::ate, 2, nosso / ref);
  if (!std::getenv("BENCH_MANTER")) std::filesystem::remove_all(pasta);
  else std::printf("%s\n", raiz.c_str());
  return 0;
}
