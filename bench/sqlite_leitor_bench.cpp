// The database reader against the sqlite3 tool on a NanoPix-shaped database made in the same run
// (50,000 patients, 200,000 studies, about 100 MB): a whole process that opens a snapshot and
// visits every column of every row of the table Study, against `sqlite3 -readonly <file> "SELECT * FROM Study" > /dev/null`.
// Medians of repeated runs; prints the ratio (goal: at most 2) and each side's peak resident
// memory. Then the same with about half of the pages in an uncheckpointed log.
// Usage: bench_sqlite_leitor [runs]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "bench/medir.hpp"
#include "imaging/sqlite_leitor.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace {

const char* const esquema = R"(
PRAGMA page_size=4096;
CREATE TABLE Patient(pk INTEGER PRIMARY KEY, id TEXT, first_name TEXT, last_name TEXT, sex TEXT,
  birthdate TEXT, social_id TEXT, phone TEXT, email TEXT, zipcode TEXT, address TEXT);
CREATE TABLE Study(pk INTEGER PRIMARY KEY, patient_id TEXT, sop_instance_uid TEXT, image_name TEXT,
  image_type TEXT, datetime TEXT, created_datetime TEXT, body_part_examined TEXT, notes TEXT);
BEGIN;
WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 50000)
INSERT INTO Patient SELECT i, 'P' || i, 'Nome ' || i, 'Sobrenome ' || (i % 977), CASE i % 2 WHEN 0 THEN 'F' ELSE 'M' END,
  '19' || (50 + i % 50) || '-01-15', printf('%011d', i * 7919), '+55 11 9' || printf('%08d', i),
  'paciente' || i || '@exemplo.com.br', printf('%08d', i * 13), 'Rua das Flores, ' || i || ', São Paulo' FROM c;
WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 200000)
INSERT INTO Study SELECT i, 'P' || (1 + i % 50000), '1.2.840.10008.5.1.4.1.1.1.' || i || '.' || (i * 31),
  'IMG' || printf('%08d', i) || '.iosb', 'iosb', '2024-03-' || printf('%02d', 1 + i % 28) || 'T10:' || printf('%02d', i % 60),
  '2024-03-01 10:00:00', CAST(11 + i % 38 AS TEXT), hex(randomblob(150)) FROM c;
COMMIT;
)";

// A copy of the database with about half of Study's pages changed in a log that was never
// checkpointed (the copy is taken while the writer's connection is open).
const char* const metadeNoLog = R"py(
import os, shutil, sqlite3, sys
origem, destino = sys.argv[1], sys.argv[2]
shutil.copy(origem, destino + '.base')
c = sqlite3.connect(destino + '.base', isolation_level=None)
c.execute('PRAGMA journal_mode=WAL')
c.execute('PRAGMA wal_autocheckpoint=0')
c.execute("UPDATE Study SET notes = lower(notes) WHERE pk <= 100000")
shutil.copy(destino + '.base', destino)
shutil.copy(destino + '.base-wal', destino + '-wal')
os._exit(0)
)py";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--ler") {
    auto b = sqlAbrir(argv[2]);
    if (!b) return std::fprintf(stderr, "%s\n", b.error().msg.c_str()), 1;
    static constexpr std::string_view colunas[] = {"pk", "patient_id", "sop_instance_uid", "image_name", "image_type",
                                                   "datetime", "created_datetime", "body_part_examined", "notes"};
    std::size_t linhas = 0, bytes = 0;
    auto r = b->percorrer("Study", colunas, [&](std::span<const sqlVista> vs) -> Resultado<void> {
      ++linhas;
      for (const sqlVista& v : vs) bytes += v.bytes.size();
      return {};
    });
    if (!r) return std::fprintf(stderr, "%s\n", r.error().msg.c_str()), 1;
    std::printf("%zu linhas, %zu bytes\n", linhas, bytes);
    return 0;
  }
  int vezes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::string eu = std::filesystem::canonical("/proc/self/exe").string();
  std::string pasta = pastaDoBench("bench-sqlite");
  std::string banco = pasta + "/NanoPix.db3";
  if (apoio::rodar({"sqlite3", banco, esquema}).status != 0) return 1;
  std::string comLog = pasta + "/comlog/NanoPix.db3";
  std::filesystem::create_directories(pasta + "/comlog");
  if (apoio::rodar({apoio::python3(), "-c", metadeNoLog, banco, comLog}).status != 0) return 1;
  std::printf("banco: %.1f MB; log: %.1f MB\n", double(std::filesystem::file_size(banco)) / 1e6,
              double(std::filesystem::file_size(comLog + "-wal")) / 1e6);

  for (auto& [nome, arquivo] : {std::pair<std::string, std::string>{"só o arquivo", banco}, {"metade no log", comLog}}) {
    std::vector<std::string> leitor{eu, "--ler", arquivo}, sqlite3{"sqlite3", "-readonly", arquivo, "SELECT * FROM Study"};
    double nosso = mediana(leitor, vezes);
    double ref = mediana(sqlite3, vezes);
    long picoNosso = picoResidenteKib(leitor), picoRef = picoResidenteKib(sqlite3);
    std::printf("%s: leitor %.0f ms, sqlite3 %.0f ms, razão %.2f (meta: até 2); residente no pico: leitor %.1f MB, "
                "sqlite3 %.1f MB\n",
                nome.c_str(), nosso, ref, nosso / ref, double(picoNosso) / 1024, double(picoRef) / 1024);
    naTabela("leitor, " + nome, "sqlite3", Meta::ate, 2, nosso / ref);
  }
  std::filesystem::remove_all(pasta);
  return 0;
}
