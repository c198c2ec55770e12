// The column list of CREATE statements, first names, texts of every encoding and the folded
// comparison of table names.
#include <gtest/gtest.h>

#include "imaging/sqlite_colunas.hpp"
#include "imaging/sqlite_registro.hpp"

namespace {

using namespace std::string_literals;

TEST(SqliteColunas, DefinicoesEColunaDoRowid) {
  struct Caso {
    std::string create;
    std::vector<std::string> cols;
    int rowid;
  } casos[] = {
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, v)", {"id", "v"}, 0},
      {"CREATE TABLE t(id integer primary key asc, v)", {"id", "v"}, 0},
      {"CREATE TABLE t(id INTEGER PRIMARY KEY DESC, v)", {"id", "v"}, -1},
      {"CREATE TABLE t(id INT PRIMARY KEY, v)", {"id", "v"}, -1},
      {"CREATE TABLE t(a, id INTEGER, PRIMARY KEY (id))", {"a", "id"}, 1},
      {"CREATE TABLE t(a, ID integer NOT NULL, primary key(\"id\"))", {"a", "ID"}, 1},
      {"CREATE TABLE t(a INTEGER, b INTEGER, PRIMARY KEY (a, b))", {"a", "b"}, -1},
      {"CREATE TABLE t(a TEXT, PRIMARY KEY (a))", {"a"}, -1},
      {"CREATE TABLE t([Data Nasc] TEXT, \"a,b\" INT, `c)d` REAL, 'e(' BLOB)", {"Data Nasc", "a,b", "c)d", "e("}, -1},
      {"CREATE TABLE t(a DECIMAL(10, 2), b CHECK (a > 0 AND (b < 3)), c)", {"a", "b", "c"}, -1},
      {"CREATE TABLE t(a, CONSTRAINT k UNIQUE (a), CHECK(a), FOREIGN KEY (a) REFERENCES u(x), b)", {"a", "b"}, -1},
      {"CREATE TABLE t(primaryx, uniquey INTEGER PRIMARY KEY)", {"primaryx", "uniquey"}, 1},
      {"CREATE TABLE t(\n\ta\tINTEGER\n\t PRIMARY KEY,\r\n b\n)", {"a", "b"}, 0},
      {"CREATE TABLE t(a, , b)", {"a", "b"}, -1},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.create);
    auto r = sqlColunas(c.create);
    ASSERT_TRUE(r) << r.error().msg;
    EXPECT_EQ(r->cols, c.cols);
    EXPECT_EQ(r->rowid, c.rowid);
  }
}

TEST(SqliteColunas, Recusas) {
  struct Caso {
    const char* create;
    const char* erro;
  } casos[] = {
      {"CREATE TABLE t", "definição de tabela ilegível"},
      {"CREATE TABLE t(a, b", "definição de tabela ilegível"},
      {"CREATE TABLE t(a, \"b)", "definição de tabela ilegível"},
      // the list opens at the first "(", even one inside a quoted table name
      {"CREATE TABLE \"x(y\"(a)", "definição de tabela ilegível"},
      {"CREATE TABLE t(a INTEGER PRIMARY KEY) WITHOUT ROWID", "tabela WITHOUT ROWID não é suportada"},
      {"CREATE TABLE t(a INTEGER PRIMARY KEY) Without RowId", "tabela WITHOUT ROWID não é suportada"},
      {"CREATE TABLE t()", "tabela sem colunas"},
      {"CREATE TABLE t(PRIMARY KEY (a))", "tabela sem colunas"},
  };
  for (auto& c : casos) {
    auto r = sqlColunas(c.create);
    ASSERT_FALSE(r) << c.create;
    EXPECT_EQ(r.error().msg, c.erro) << c.create;
  }
}

TEST(SqliteColunas, PrimeiroNome) {
  using Par = std::pair<std::string, std::string>;
  struct Caso {
    std::string s;
    Par esperado;
  } casos[] = {
      {"", {"", ""}},
      {"nome TEXT", {"nome", " TEXT"}},
      {"nome", {"nome", ""}},
      {"nome\tINT", {"nome", "\tINT"}},
      {"\"a b\" INT", {"a b", " INT"}},
      {"'a' INT", {"a", " INT"}},
      {"`a` INT", {"a", " INT"}},
      {"[a b] INT", {"a b", " INT"}},
      {"\"a\"\"b\" INT", {"a", "\"b\" INT"}},  // doubled quotes are not undone
      {"\"aberto INT", {"", ""}},
      {"[aberto INT", {"", ""}},
  };
  for (auto& c : casos) EXPECT_EQ(sqlPrimeiroNome(c.s), c.esperado) << c.s;
}

TEST(SqliteColunas, TextoDeCadaCodificacao) {
  struct Caso {
    std::string bytes;
    int texto;
    std::string esperado;
  } casos[] = {
      {"Zé", 1, "Zé"},
      {"a\xff\xfe" "b", 1, "a\uFFFDb"},                      // one U+FFFD per invalid run
      {"a\xff" "b\xc3", 1, "a\uFFFDb\uFFFD"},
      {"\xed\xa0\x80", 1, "\uFFFD"},                         // an encoded surrogate is invalid
      {"\xc0\xaf", 1, "\uFFFD"},                             // an overlong form too
      {"Z\0\xe9\0"s, 2, "Zé"},
      {"\0Z\0\xe9"s, 3, "Zé"},
      {"\x3d\xd8\x00\xde"s, 2, "😀"},                        // a surrogate pair
      {"\xd8\x3d\xde\x00"s, 3, "😀"},
      {"\x3d\xd8" "a\0"s, 2, "\uFFFDa"},                     // a lone high surrogate
      {"\x00\xdc"s, 2, "\uFFFD"},                            // a lone low surrogate
      {"a\0b"s, 2, "a"},                                     // a trailing odd byte is dropped
      {"a\0"s, 7, "a"},                                      // another value counts as little-endian
  };
  for (auto& c : casos) EXPECT_EQ(textoDe(c.bytes, c.texto), c.esperado) << c.texto << " " << c.esperado;
}

TEST(SqliteColunas, NomesPorDobraDeCaixa) {
  EXPECT_TRUE(sqlMesmoNome("Study", "STUDY"));
  EXPECT_TRUE(sqlMesmoNome("Ação", "AÇÃO"));
  EXPECT_TRUE(sqlMesmoNome("ΣΊΣΥΦΟΣ", "σίσυφος"));
  EXPECT_TRUE(sqlMesmoNome("Straße", "STRAẞE"));  // ß and ẞ fold alike
  EXPECT_FALSE(sqlMesmoNome("Straße", "STRASSE"));  // simple folding: ß stays one letter
  EXPECT_FALSE(sqlMesmoNome("Study", "Studys"));
  EXPECT_FALSE(sqlMesmoNome("a", ""));
}

TEST(SqliteColunas, RegistroDeCadaTipo) {
  // null, 1..6-byte integers, a float, 0, 1, a blob and a text
  std::string r = "\x0b\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x10\x0f"s;
  r[0] = char(13);
  r += "\xff"s + "\x80\x00"s + "\x7f\xff\xff"s + "\xff\xff\xff\xfe"s + "\x80\x00\x00\x00\x00\x00"s;
  r += "\x7f\xff\xff\xff\xff\xff\xff\xff"s + "\x3f\xf8\x00\x00\x00\x00\x00\x00"s + "ab"s + "c"s;
  auto v = registro(r, 1);
  ASSERT_TRUE(v) << v.error().msg;
  std::vector<sqlValor> esperado{std::monostate{}, std::int64_t(-1), std::int64_t(-32768), std::int64_t(8388607),
                                  std::int64_t(-2), std::int64_t(-140737488355328LL),
                                  std::int64_t(9223372036854775807LL), 1.5, std::int64_t(0), std::int64_t(1),
                                  sqlBlob{"ab"}, std::string("c")};
  EXPECT_EQ(*v, esperado);
}

}  // namespace
