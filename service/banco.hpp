#pragma once
// The service's SQLite store: one connection behind a lock, values always bound as parameters
// (never spliced into the SQL text), each group of paths creating its own tables.
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "base/erro.hpp"

using Valor = std::variant<std::nullptr_t, long long, std::string>;

struct Linha {
  std::vector<Valor> v;
  std::string texto(size_t i) const;     // empty for NULL
  long long inteiro(size_t i) const;     // 0 for NULL
  bool nulo(size_t i) const { return std::holds_alternative<std::nullptr_t>(v.at(i)); }
};

class Banco {
 public:
  // Opens (or creates) the file in WAL mode with full syncs and foreign keys on.
  static Resultado<std::unique_ptr<Banco>> abrir(const std::string& arquivo);
  ~Banco();
  Banco(const Banco&) = delete;
  Banco& operator=(const Banco&) = delete;

  // Several statements without parameters: "CREATE TABLE IF NOT EXISTS ...".
  Resultado<void> esquema(const std::string& sql);
  // Adds a column that a store made by an earlier version lacks ("ALTER TABLE ... ADD COLUMN");
  // tabela, coluna and definicao are the code's own constants.
  Resultado<void> colunaSeFaltar(const std::string& tabela, const std::string& coluna,
                                 const std::string& definicao);
  // One statement; the number of rows it changed.
  Resultado<long long> executar(const std::string& sql, const std::vector<Valor>& params = {});
  Resultado<std::vector<Linha>> consultar(const std::string& sql,
                                          const std::vector<Valor>& params = {});
  // Runs f inside one transaction: committed when f succeeds, rolled back when it fails.
  Resultado<void> transacao(const std::function<Resultado<void>()>& f);

 private:
  explicit Banco(sqlite3* db) : db_(db) {}
  Erro erro(const std::string& onde) const;
  std::recursive_mutex trava_;
  sqlite3* db_;
};
