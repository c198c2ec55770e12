// A live writer: another process commits without pause while several threads read. Every read
// is errBancoOcupado or one committed state, which each transaction makes checkable: it writes
// its rows and a summary row with their count and sum.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "imaging/sqlite_leitor.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/imaging/apoio_sqlite.hpp"

namespace {

// Bounded in transactions and in time; the rows spread over many pages and some go again.
const char* const escritor = R"py(
import sqlite3, sys, time
db, modo = sys.argv[1], sys.argv[2]
c = sqlite3.connect(db, isolation_level=None)
if modo == 'wal':
    c.execute('PRAGMA journal_mode=WAL')
    c.execute('PRAGMA wal_autocheckpoint=8')
fim = time.monotonic() + 6
for i in range(120):
    if time.monotonic() > fim:
        break
    c.execute('BEGIN IMMEDIATE')
    c.executemany('INSERT INTO t(v, pad) VALUES (?, ?)', [(i * 100 + k, 'x' * 300) for k in range(1 + i % 7)])
    if i % 5 == 4:
        c.execute('DELETE FROM t WHERE id IN (SELECT id FROM t ORDER BY random() LIMIT 3)')
    c.execute('UPDATE resumo SET n = (SELECT count(*) FROM t), s = (SELECT total(v) FROM t)')
    c.execute('COMMIT')
)py";

struct Contagem {
  std::atomic<int> ocupado{0}, coerente{0}, incoerente{0}, outros{0}, novaTentativa{0};
};

// One read of both tables: its rows against its summary row.
void conferir(const std::string& banco, Contagem& k, std::string& primeiroErro) {
  sqlAmbiente amb;
  amb.dormir = [&k](std::chrono::milliseconds) { ++k.novaTentativa; };  // again at once: more races
  auto b = sqlAbrir(banco, amb);
  if (!b) {
    ++(ehBancoOcupado(b.error()) ? k.ocupado : k.outros);
    if (!ehBancoOcupado(b.error()) && primeiroErro.empty()) primeiroErro = b.error().msg;
    return;
  }
  auto t = b->tabela("t");
  auto r = b->tabela("resumo");
  if ((!t && ehBancoOcupado(t.error())) || (!r && ehBancoOcupado(r.error()))) {
    ++k.ocupado;
    return;
  }
  if (!t || !r || r->Linhas.size() != 1) {
    ++k.outros;
    if (primeiroErro.empty()) primeiroErro = !t ? t.error().msg : !r ? r.error().msg : "resumo sem linha";
    return;
  }
  // a REAL column keeps a whole sum as an integer
  auto numero = [](const sqlValor& v) {
    if (auto* i = std::get_if<std::int64_t>(&v)) return double(*i);
    if (auto* d = std::get_if<double>(&v)) return *d;
    return -1.0;
  };
  double soma = 0;
  for (auto& l : t->Linhas) soma += numero(l[1]);
  bool certo = numero(r->Linhas[0][0]) == double(t->Linhas.size()) && numero(r->Linhas[0][1]) == soma;
  ++(certo ? k.coerente : k.incoerente);
}

class Escritor : public ::testing::TestWithParam<const char*> {};

TEST_P(Escritor, CadaLeituraEOcupadoOuUmEstadoGravado) {
  std::string banco = apoio::pastaTemporaria("sqlite-escritor") + "/banco.db";
  apoio::sqlite3(banco,
                 "PRAGMA page_size=1024; CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER, pad TEXT);"
                 "CREATE TABLE resumo(n INTEGER, s REAL); INSERT INTO resumo VALUES (0, 0.0);");
  std::atomic<bool> acabou{false};
  std::thread escrita([&] {
    auto s = apoio::rodar({apoio::python3(), "-c", escritor, banco, GetParam()});
    EXPECT_EQ(s.status, 0);
    acabou = true;
  });
  Contagem k;
  std::vector<std::string> erros(4);
  std::vector<std::thread> leitores;
  for (int i = 0; i < 4; ++i)
    leitores.emplace_back([&, i] {
      while (!acabou) conferir(banco, k, erros[std::size_t(i)]);
      conferir(banco, k, erros[std::size_t(i)]);  // the writer is gone: this one must be whole
    });
  escrita.join();
  for (auto& l : leitores) l.join();
  EXPECT_EQ(k.incoerente.load(), 0);
  EXPECT_EQ(k.outros.load(), 0) << erros[0] << erros[1] << erros[2] << erros[3];
  EXPECT_GE(k.coerente.load(), 4);
}

INSTANTIATE_TEST_SUITE_P(Modos, Escritor, ::testing::Values("delete", "wal"));

}  // namespace
