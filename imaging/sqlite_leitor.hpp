#pragma once
// A read-only reader of SQLite database files (format 3, rollback journal and write-ahead log),
// for the databases of the imaging programs. It links no database engine, runs no SQL and never
// writes, creates or locks a file: a consistent copy of the file is taken into memory, the
// committed part of the log is laid over it, and whole tables are read from that snapshot.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/erro.hpp"
#include "imaging/sql_arquivos.hpp"

// A byte string, apart from a text.
struct sqlBlob {
  std::string bytes;
  bool operator==(const sqlBlob&) const = default;
};
// null, integer, float, text (UTF-8) or byte string
using sqlValor = std::variant<std::monostate, std::int64_t, double, std::string, sqlBlob>;

struct sqlTabela {
  std::vector<std::string> Cols;            // as declared, quotes removed
  std::vector<std::vector<sqlValor>> Linhas;  // ascending rowid; one value per column
};

// One snapshot; never changed once sqlAbrir returns it.
struct sqlBanco {
  std::string b;                                     // the main file, exactly as read
  std::shared_ptr<const std::string> log;            // the log as read, when it was laid over
  std::unordered_map<std::uint32_t, std::string_view> wal;  // committed pages of log, latest version
  std::uint32_t tam = 0;                             // page size
  std::uint32_t util = 0;                            // page size less the reserved bytes
  std::uint32_t npag = 0;
  int texto = 1;                                     // 1 UTF-8, 2 UTF-16LE, 3 UTF-16BE

  // The table whose name equals nome under Unicode simple case folding.
  Resultado<sqlTabela> tabela(std::string_view nome) const;
  // The page as a view of the snapshot.
  Resultado<std::string_view> pagina(std::uint32_t n) const;
};

// Where the reader takes its files and how it waits between attempts (tests change both).
struct sqlAmbiente {
  const sqlArquivos* arquivos = &sqlArquivosDoSistema();
  std::function<void(std::chrono::milliseconds)> dormir;  // empty: a real sleep
};

// A consistent snapshot of the database at caminho: up to 3 attempts 150 ms apart while the
// writer is busy.
Resultado<sqlBanco> sqlAbrir(const std::string& caminho, const sqlAmbiente& amb = {});

// The whole file when it holds at most teto bytes, else errArquivoGrande.
inline constexpr std::uint64_t sqlTeto = 536870912;  // 512 MiB
Resultado<std::string> lerComTeto(const std::string& caminho, std::uint64_t teto,
                                  const sqlArquivos& arquivos = sqlArquivosDoSistema());

// The errors callers tell apart, by their code.
Erro errBancoOcupado();
Erro errArquivoGrande();
bool ehBancoOcupado(const Erro& e);
bool ehArquivoGrande(const Erro& e);
