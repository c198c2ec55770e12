#pragma once
// A read-only reader of SQLite database files (format 3, rollback journal and write-ahead log),
// for the databases of the imaging programs. It links no database engine, runs no SQL and never
// writes, creates or locks a file: the main file is held open and its pages are read as a table
// walk asks for them, the committed part of the log is laid over them, and a walk that finds a
// writer was at work meanwhile is refused as busy rather than read half old, half new.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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

// One value of a row as a view, valid only while the visitor that got it runs.
struct sqlVista {
  enum class Tipo : std::uint8_t { nulo, inteiro, real, texto, blob };
  Tipo tipo = Tipo::nulo;
  std::int64_t inteiro = 0;
  double real = 0;
  std::string_view bytes;  // a text as UTF-8 (as sqlValor holds it) or a blob's bytes
};
sqlValor sqlValorDe(const sqlVista& v);
sqlVista sqlVistaDe(const sqlValor& v);  // a view of v's bytes

// The values of one row, in the order of the columns asked.
using sqlVisitante = std::function<Resultado<void>(std::span<const sqlVista>)>;

// What a writer changes: the main file's change counter, the log's salts and the log past the
// frames read.
struct sqlMarcas {
  std::uint32_t contador = 0;
  std::optional<std::string> sal;  // nothing while there is no log header
  std::uint64_t fimDoLog = 0;      // where the frames read end; 0 when the log was not read
  std::string quadroEmFim;         // up to one frame's bytes found there
};

// One database as sqlAbrir found it. Its pages are read on demand; a table read checks at its end
// that no writer changed the files since sqlAbrir (else errBancoOcupado).
struct sqlBanco {
  std::string caminho;
  const sqlArquivos* arquivos = nullptr;
  std::shared_ptr<sqlArquivo> arquivo;               // the main file, held open
  std::uint64_t paginasNoArquivo = 0;                // whole pages the main file held when opened
  sqlMarcas marcas;                                  // as they were when opened
  std::shared_ptr<sqlArquivo> log;                   // the log, held open when it was laid over
  std::unordered_map<std::uint32_t, std::uint64_t> wal;  // committed pages: where in log the latest is
  std::uint32_t tam = 0;                             // page size
  std::uint32_t util = 0;                            // page size less the reserved bytes
  std::uint32_t npag = 0;
  int texto = 1;                                     // 1 UTF-8, 2 UTF-16LE, 3 UTF-16BE

  // The table whose name equals nome under Unicode simple case folding, every column of it.
  Resultado<sqlTabela> tabela(std::string_view nome) const;
  // Visits that table's rows in ascending rowid order with the values of the columns named (as
  // column names are compared; a column the table lacks reads as null). Only those columns are
  // decoded. Stops at the first error, the visitor's own included.
  Resultado<void> percorrer(std::string_view nome, std::span<const std::string_view> colunas,
                            const sqlVisitante& visitar) const;
  // Page n, read from the log or the main file into buf.
  Resultado<std::string_view> pagina(std::uint32_t n, std::string& buf) const;
  // Fails with errBancoOcupado when a writer changed the files since sqlAbrir.
  Resultado<void> conferir() const;
};

// Where the reader takes its files and how it waits between attempts (tests change both).
struct sqlAmbiente {
  const sqlArquivos* arquivos = &sqlArquivosDoSistema();
  std::function<void(std::chrono::milliseconds)> dormir;  // empty: a real sleep
};

// The database at caminho, consistent when opened: up to 3 attempts 150 ms apart while the writer
// is busy.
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
