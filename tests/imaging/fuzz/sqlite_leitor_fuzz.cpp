// libFuzzer target of the database reader: any main file and any log, given through the file
// seam, end in a snapshot and tables or in an error, never in a crash, a leak or a hang.
// Input: the main file's length (4 bytes, big-endian), the main file, then the log.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/sqlite_leitor.hpp"
#include "tests/imaging/arquivos_teste.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  if (n < 4) return 0;
  std::size_t principal = std::size_t(dados[0]) << 24 | std::size_t(dados[1]) << 16 | std::size_t(dados[2]) << 8 | dados[3];
  std::string resto(reinterpret_cast<const char*>(dados) + 4, n - 4);
  principal = std::min(principal, resto.size());

  apoio::ArquivosNaMemoria arquivos;
  arquivos.arquivos["/f/banco.db"] = resto.substr(0, principal);
  if (principal < resto.size()) arquivos.arquivos["/f/banco.db-wal"] = resto.substr(principal);
  sqlAmbiente amb;
  amb.arquivos = &arquivos;
  amb.dormir = [](std::chrono::milliseconds) {};
  auto banco = sqlAbrir("/f/banco.db", amb);
  if (!banco) return 0;
  // the tables of the seeds, and those the imaging imports ask for
  for (const char* nome : {"t", "tipos", "pk_desc", "Nomes, estranhos", "alterada", "Patient", "Study"}) {
    auto t = banco->tabela(nome);
    if (t)
      for (auto& linha : t->Linhas)
        if (linha.size() != t->Cols.size()) __builtin_trap();
  }
  return 0;
}
