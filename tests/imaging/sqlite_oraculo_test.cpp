// The reader against the sqlite3 tool on databases it made: every page size, reserved bytes,
// every text encoding, every value width, overflow chains and deep trees.
#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/sqlite_leitor.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/imaging/apoio_sqlite.hpp"
#include "tests/imaging/arquivos_teste.hpp"

namespace {

// Builds databases with the sqlite3 tool from the SQL below and checks that the reader returns the
// same tables. The parameterized test runs once per page size, encoding and reserve, compares
// table by table, then checks by hand a few rules that the comparison cannot show. A second test
// reads a small table out of a large file through a counting file layer and bounds the bytes read.
// The integers in tipos sit on both sides of the format's 1, 2, 3, 4, 6 and 8 byte widths, and its
// 1 MiB blob needs an overflow chain even on 65536-byte pages.
const char* const tabelasComuns = R"(
CREATE TABLE tipos(id INTEGER PRIMARY KEY, v);
INSERT INTO tipos(v) VALUES (NULL),(0),(1),(-1),(127),(-128),(128),(-129),(32767),(-32768),(32768),
  (-32769),(8388607),(-8388608),(8388608),(-8388609),(2147483647),(-2147483648),(2147483648),
  (-2147483649),(140737488355327),(-140737488355328),(140737488355328),(-140737488355329),
  (9223372036854775807),(-9223372036854775808);
INSERT INTO tipos(v) VALUES (-0.0),(0.0),(1e308),(-1e308),(4.9406564584124654e-324),
  (2.2250738585072009e-308),(0.1),(-1.5);
INSERT INTO tipos(v) VALUES (''),('Zé da Silva — ação'),('😀 ü 中 𝄞'),(x''),(x'00ff10');
INSERT INTO tipos(v) VALUES (replace(hex(zeroblob(1250)), '00', 'açz'));
INSERT INTO tipos(v) VALUES (randomblob(1048576));
CREATE TABLE pk_desc(id INTEGER PRIMARY KEY DESC, n TEXT);
INSERT INTO pk_desc VALUES (5, 'cinco'), (-3, 'menos três');
CREATE TABLE pk_tabela(id INTEGER, n TEXT, PRIMARY KEY (id));
INSERT INTO pk_tabela VALUES (10, 'dez'), (2, 'dois');
CREATE TABLE pk_dupla(a INTEGER, b INTEGER, c, PRIMARY KEY (a, b));
INSERT INTO pk_dupla VALUES (1, 2, 'x'), (1, 1, 'y');
CREATE TABLE "Nomes, estranhos"([Data Nasc] TEXT, "a,b" INTEGER, `c d` REAL, 'e' BLOB,
  CONSTRAINT u UNIQUE ("a,b"), CHECK (length([Data Nasc]) > 0));
INSERT INTO "Nomes, estranhos" VALUES ('2001-02-03', 7, 3.0, x'01'), ('1999-12-31', NULL, 2.5, NULL);
CREATE TABLE alterada(x TEXT);
INSERT INTO alterada VALUES ('antigo');
ALTER TABLE alterada ADD COLUMN y INTEGER;
INSERT INTO alterada VALUES ('novo', 9);
CREATE TABLE padroes(x TEXT);
INSERT INTO padroes VALUES ('antigo');
ALTER TABLE padroes ADD COLUMN phone TEXT DEFAULT '11 0000';
ALTER TABLE padroes ADD COLUMN i INTEGER DEFAULT 2.0;
ALTER TABLE padroes ADD COLUMN i2 INTEGER DEFAULT 2.5;
ALTER TABLE padroes ADD COLUMN i3 INT DEFAULT '2.0';
ALTER TABLE padroes ADD COLUMN hx BIGINT DEFAULT 0x10;
ALTER TABLE padroes ADD COLUMN r REAL DEFAULT '3';
ALTER TABLE padroes ADD COLUMN r2 DOUBLE PRECISION DEFAULT 7;
ALTER TABLE padroes ADD COLUMN t TEXT DEFAULT 2.0;
ALTER TABLE padroes ADD COLUMN t2 VARCHAR(20) DEFAULT -0.0;
ALTER TABLE padroes ADD COLUMN t3 CLOB DEFAULT 1e20;
ALTER TABLE padroes ADD COLUMN n NUMERIC DEFAULT ' 12 ';
ALTER TABLE padroes ADD COLUMN n2 DECIMAL(10,2) DEFAULT '1e3';
ALTER TABLE padroes ADD COLUMN sem DEFAULT -3.5;
ALTER TABLE padroes ADD COLUMN grande DEFAULT 9223372036854775808;
ALTER TABLE padroes ADD COLUMN menor DEFAULT -9223372036854775808;
ALTER TABLE padroes ADD COLUMN bl DEFAULT (x'41ff');
ALTER TABLE padroes ADD COLUMN tb TEXT DEFAULT x'41';
ALTER TABLE padroes ADD COLUMN vf BOOLEAN DEFAULT TRUE;
ALTER TABLE padroes ADD COLUMN aspas TEXT NOT NULL DEFAULT 'it''s, (a)';
ALTER TABLE padroes ADD COLUMN menos DEFAULT (-(2));
ALTER TABLE padroes ADD COLUMN nulo TEXT DEFAULT NULL;
ALTER TABLE padroes ADD COLUMN nada INTEGER;
ALTER TABLE padroes ADD COLUMN chk TEXT CHECK (chk <> 'DEFAULT 5') DEFAULT 'ok';
INSERT INTO padroes(x) VALUES ('novo');
CREATE TABLE "Ação"(v);
INSERT INTO "Ação" VALUES ('achada');
)";

// The recursive query makes 100000 short rows, enough on 512-byte pages for a tree with interior
// pages below the root.
const char* const arvoreGrande = R"(
CREATE TABLE grande(id INTEGER PRIMARY KEY, t TEXT, r REAL);
WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 100000)
INSERT INTO grande SELECT i, 'linha ' || i, i / 7.0 FROM c;
)";

struct Caso {
  int pagina;
  const char* codificacao;
  // Bytes left unused at the end of each page; the reader's usable size is pagina minus this.
  int reserva;
  // Adds arvoreGrande to the script and the tree depth check to the test.
  bool grande;
};

// GoogleTest finds this by argument lookup and prints the case with it when a check fails, instead
// of raw bytes.
void PrintTo(const Caso& c, std::ostream* os) {
  *os << c.pagina << " " << c.codificacao << " reserva " << c.reserva << (c.grande ? " grande" : "");
}

class Oraculo : public ::testing::TestWithParam<Caso> {};

TEST_P(Oraculo, CadaTabelaIgualAoSqlite3) {
  const Caso& c = GetParam();
  std::string arquivo = apoio::pastaTemporaria("sqlite-oraculo") + "/banco.db";
  std::vector<std::string> antes;
  // .filectrl is a command of the sqlite3 shell and not SQL, so it travels apart from the script.
  if (c.reserva) antes.push_back(".filectrl reserve_bytes " + std::to_string(c.reserva));
  apoio::sqlite3(arquivo,
                 "PRAGMA page_size=" + std::to_string(c.pagina) + "; PRAGMA encoding='" + c.codificacao +
                     "';" + tabelasComuns + (c.grande ? arvoreGrande : ""),
                 antes);
  auto banco = sqlAbrir(arquivo);
  ASSERT_TRUE(banco) << banco.error().msg;
  // The file header has two bytes for the page size and writes 65536 as 1, so the reader must
  // widen it; with 512 and a reserve of 12, util is 500.
  EXPECT_EQ(banco->tam, std::uint32_t(c.pagina));
  EXPECT_EQ(banco->util, std::uint32_t(c.pagina - c.reserva));
  for (const char* t : {"tipos", "pk_desc", "pk_tabela", "pk_dupla", "Nomes, estranhos", "alterada", "padroes", "Ação"})
    apoio::conferirTabela(*banco, arquivo, t);

  // the rowid alias rules and the lookup by folded case, beyond what the oracle shows
  auto desc = banco->tabela("PK_DESC");
  ASSERT_TRUE(desc);
  // PRIMARY KEY DESC on an INTEGER column does not make a rowid alias. The row with 5 went in
  // first and has rowid 1, so a reader that took the column for an alias would not give 5.
  EXPECT_EQ(apoio::textoDoValor(desc->Linhas[0][0]), "int:5");  // stored in the record, not the rowid
  // SQLite folds only ASCII letters in names, so finding "Ação" by "AÇÃO" is the reader's own
  // rule.
  auto acao = banco->tabela("AÇÃO");
  ASSERT_TRUE(acao) << acao.error().msg;
  EXPECT_EQ(apoio::textoDoValor(acao->Linhas.at(0).at(0)), "text:achada");
  auto alterada = banco->tabela("alterada");
  // ADD COLUMN does not rewrite old rows: the first record still holds one field, and the missing
  // y must read as null.
  EXPECT_EQ(apoio::textoDoValor(alterada->Linhas.at(0).at(1)), "null");

  if (c.grande) {
    apoio::conferirTabela(*banco, arquivo, "grande");
    // three levels at least: the root and its first child are interior pages
    std::string raiz = apoio::sqlite3(arquivo, "SELECT rootpage FROM sqlite_schema WHERE name = 'grande'");
    std::string bufRaiz, bufFilho;
    auto p = banco->pagina(std::uint32_t(std::stoul(raiz)), bufRaiz);
    ASSERT_TRUE(p);
    // Type 5 is an interior table page. The type is at byte 0 because this is not page 1, whose
    // first 100 bytes are the file header.
    ASSERT_EQ((*p)[0], 5);
    // Reads n bytes as a big-endian number: 01 F4 gives 1 << 8 | 0xF4 = 500. Without the unsigned
    // char cast, a byte from 0x80 up could be sign-extended and spoil the higher bits.
    auto be = [](std::string_view s, std::size_t i, int n) {
      std::uint32_t v = 0;
      for (int k = 0; k < n; ++k) v = v << 8 | static_cast<unsigned char>(s[i + std::size_t(k)]);
      return v;
    };
    // An interior page has a 12-byte header, then two-byte cell offsets. The inner call takes the
    // first cell's offset, and the outer one reads the four bytes that open that cell, the number
    // of its left child page.
    auto filho = banco->pagina(be(*p, be(*p, 12, 2), 4), bufFilho);
    ASSERT_TRUE(filho);
    EXPECT_EQ((*filho)[0], 5);
  }
}

// Pages are read as the walk asks for them: a small table of a large file costs its own pages.
TEST(OraculoLeitura, SoAsPaginasDaTabelaPedida) {
  std::string arquivo = apoio::pastaTemporaria("sqlite-paginas") + "/banco.db";
  apoio::sqlite3(arquivo, std::string("PRAGMA page_size=4096;") + arvoreGrande +
                              "CREATE TABLE pequena(v TEXT); INSERT INTO pequena VALUES ('só esta');");
  // Declared before the database that reads through it, so it is destroyed after it.
  apoio::ArquivosContados arquivos;
  sqlAmbiente amb;
  amb.arquivos = &arquivos;
  auto banco = sqlAbrir(arquivo, amb);
  ASSERT_TRUE(banco) << banco.error().msg;
  // Taken after the open, so what opening costs is not counted against the table.
  long long antes = arquivos.bytesLidos.load();
  auto t = banco->tabela("pequena");
  ASSERT_TRUE(t) << t.error().msg;
  EXPECT_EQ(apoio::textoDoValor(t->Linhas.at(0).at(0)), "text:só esta");
  // the schema's page, the table's and the checks of the counter and the log
  EXPECT_LE(arquivos.bytesLidos.load() - antes, 3 * 4096 + 1000);
  // Shows that the limit above means something: it allows 13288 bytes, while a walk over the whole
  // file would read more than 409600.
  EXPECT_GT(std::filesystem::file_size(arquivo), 100u * 4096u);
}

// Only the first case builds the large tree, since small pages make it deep. A reserve must leave
// at least 480 usable bytes, so 512-byte pages can give up 32 at most.
INSTANTIATE_TEST_SUITE_P(Matriz, Oraculo,
                         ::testing::Values(Caso{512, "UTF-8", 0, true}, Caso{512, "UTF-16le", 12, false},
                                           Caso{1024, "UTF-16be", 0, false}, Caso{1024, "UTF-8", 32, false},
                                           Caso{4096, "UTF-8", 0, false}, Caso{4096, "UTF-16le", 0, false},
                                           Caso{8192, "UTF-16be", 8, false}, Caso{16384, "UTF-8", 0, false},
                                           Caso{32768, "UTF-16le", 0, false}, Caso{65536, "UTF-8", 20, false},
                                           Caso{65536, "UTF-16be", 0, false}),
                         [](const ::testing::TestParamInfo<Caso>& i) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // names must be unique: Caso{512, "UTF-16le", 12} becomes
                           // p512_UTF16le_r12.
                           std::string cod = i.param.codificacao;
                           std::erase(cod, '-');
                           return "p" + std::to_string(i.param.pagina) + "_" + cod + "_r" + std::to_string(i.param.reserva);
                         });

}  // namespace
