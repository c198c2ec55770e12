/*
 * Wraps one SQLite connection with typed rows, bound parameters and transactions. Statements pass
 * through consultar, which returns all rows at once, or through esquema for scripts without
 * parameters. Each public operation on an open connection holds trava_ while it runs. Those
 * operations call one another on the same thread with the lock held, so trava_ has to be a
 * recursive mutex.
 */
#include "service/banco.hpp"

// Integers are written out as decimal text, and null gives an empty string. A column index out of
// range throws, through at().
std::string Linha::texto(size_t i) const {
  const Valor& x = v.at(i);
  if (auto* s = std::get_if<std::string>(&x)) return *s;
  if (auto* n = std::get_if<long long>(&x)) return std::to_string(*n);
  return "";
}

// Text is not parsed: a column holding "12" as text gives 0, as null does.
long long Linha::inteiro(size_t i) const {
  const Valor& x = v.at(i);
  if (auto* n = std::get_if<long long>(&x)) return *n;
  return 0;
}

Resultado<std::unique_ptr<Banco>> Banco::abrir(const std::string& arquivo) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(arquivo.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can return a handle even on failure. Its message belongs to the handle, so it is
    // copied before the close.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return falha("não consegui abrir o banco " + arquivo + ": " + msg);
  }
  // From here the object owns the handle, and an early return closes it through the destructor.
  std::unique_ptr<Banco> b(new Banco(db));
  // an administrator's command may write while the service runs
  sqlite3_busy_timeout(db, 5000);
  if (auto r = b->esquema("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"); !r)
    return std::unexpected(r.error());
  return b;
}

Banco::~Banco() { sqlite3_close(db_); }

Erro Banco::erro(const std::string& onde) const {
  return Erro(std::string("banco: ") + onde + ": " + sqlite3_errmsg(db_));
}

Resultado<void> Banco::esquema(const std::string& sql) {
  std::lock_guard g(trava_);
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string m = msg ? msg : "erro";
    sqlite3_free(msg);
    return falha("banco: " + m);
  }
  return {};
}

Resultado<void> Banco::colunaSeFaltar(const std::string& tabela, const std::string& coluna,
                                      const std::string& definicao) {
  // Held across the check and the change, so no other thread using this object can add the column
  // in between.
  std::lock_guard g(trava_);
  auto cols = consultar("SELECT name FROM pragma_table_info(?)", {tabela});
  if (!cols) return std::unexpected(cols.error());
  for (const auto& l : *cols)
    if (l.texto(0) == coluna) return {};
  // Identifiers cannot be bound as parameters, so the three strings go into the statement as they
  // are and must be valid SQL.
  return esquema("ALTER TABLE " + tabela + " ADD COLUMN " + coluna + " " + definicao);
}

namespace {
// Finalizes the statement on every way out of consultar; finalizing null does nothing, which
// covers a failed prepare.
struct Comando {
  sqlite3_stmt* st = nullptr;
  ~Comando() { sqlite3_finalize(st); }
};
}  // namespace

Resultado<std::vector<Linha>> Banco::consultar(const std::string& sql, const std::vector<Valor>& params) {
  std::lock_guard g(trava_);
  Comando c;
  // Only the first statement in sql is compiled and the rest is ignored; several statements need
  // esquema.
  if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &c.st, nullptr) != SQLITE_OK)
    return std::unexpected(erro("prepare"));
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, the vector from 0.
    int k = int(i) + 1, rc = SQLITE_OK;
    if (auto* s = std::get_if<std::string>(&params[i]))
      rc = sqlite3_bind_text(c.st, k, s->data(), int(s->size()), SQLITE_TRANSIENT);
    else if (auto* n = std::get_if<long long>(&params[i]))
      rc = sqlite3_bind_int64(c.st, k, *n);
    else
      rc = sqlite3_bind_null(c.st, k);
    if (rc != SQLITE_OK) return std::unexpected(erro("bind"));
  }
  std::vector<Linha> linhas;
  for (;;) {
    int rc = sqlite3_step(c.st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(erro("step"));
    Linha l;
    int n = sqlite3_column_count(c.st);
    for (int i = 0; i < n; ++i) {
      switch (sqlite3_column_type(c.st, i)) {
        case SQLITE_INTEGER: l.v.emplace_back((long long)sqlite3_column_int64(c.st, i)); break;
        case SQLITE_NULL: l.v.emplace_back(nullptr); break;
        default: {
          // The text is fetched before its length, because the fetch may convert the value and the
          // byte count must match the result. Floating-point values and blobs also arrive here and
          // are returned as strings.
          auto* p = reinterpret_cast<const char*>(sqlite3_column_text(c.st, i));
          l.v.emplace_back(std::string(p ? p : "", size_t(sqlite3_column_bytes(c.st, i))));
        }
      }
    }
    linhas.push_back(std::move(l));
  }
  return linhas;
}

Resultado<long long> Banco::executar(const std::string& sql, const std::vector<Valor>& params) {
  // Held until the count is read, so another thread's statement cannot change it first. A
  // statement that modifies no rows by its nature, such as CREATE TABLE, leaves the count of an
  // earlier one.
  std::lock_guard g(trava_);
  auto r = consultar(sql, params);
  if (!r) return std::unexpected(r.error());
  return (long long)sqlite3_changes(db_);
}

Resultado<void> Banco::transacao(const std::function<Resultado<void>()>& f) {
  std::lock_guard g(trava_);
  // Takes the write lock at the start, so waiting for another writer happens here and not halfway
  // through f.
  if (auto r = esquema("BEGIN IMMEDIATE"); !r) return r;
  // Runs with the lock held: f may use this object on the same thread, but a nested transacao
  // fails, since SQLite refuses a BEGIN inside a transaction.
  auto r = f();
  if (!r) {
    (void)esquema("ROLLBACK");
    return r;
  }
  // A failed COMMIT can leave the transaction open, which would make the next BEGIN fail, so it is
  // rolled back.
  if (auto c = esquema("COMMIT"); !c) {
    (void)esquema("ROLLBACK");
    return c;
  }
  return {};
}
