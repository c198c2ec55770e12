// The write-ahead log laid over the main file: only committed transactions, the latest page
// versions, both checksum byte orders, and a log that cannot be used leaves the main file alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "imaging/sqlite_leitor.hpp"
#include "tests/imaging/apoio_sqlite.hpp"
#include "tests/imaging/apoio_wal.hpp"

namespace {

namespace fs = std::filesystem;

// The rows of t as "id=v" texts.
std::vector<std::string> linhasDe(const sqlBanco& banco) {
  auto t = banco.tabela("t");
  EXPECT_TRUE(t) << t.error().msg;
  std::vector<std::string> r;
  if (!t) return r;
  for (auto& l : t->Linhas) r.push_back(apoio::textoDoValor(l[0]).substr(4) + "=" + apoio::textoDoValor(l[1]).substr(5));
  return r;
}

using Estado = std::vector<std::string>;
const Estado s0{"1=a", "2=b"};
const Estado s1{"1=a1", "2=b", "3=c"};
const Estado s2{"1=a2", "2=b", "3=c", "4=d"};
const Estado s3{"1=a2", "3=c", "4=d", "5=e"};

class Wal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixture_ = new apoio::FixtureWal(apoio::fazerWal()); }
  static void TearDownTestSuite() { delete fixture_; }

  // A folder of its own with the main file and the log as the case makes it.
  std::string banco(const std::string& log) {
    std::string pasta = apoio::pastaTemporaria("sqlite-wal-caso");
    fs::copy_file(fixture_->pasta + "/copia.db", pasta + "/banco.db");
    std::ofstream(pasta + "/banco.db-wal", std::ios::binary) << log;
    return pasta + "/banco.db";
  }
  static std::string logOriginal() { return apoio::lerTudo(fixture_->pasta + "/copia.db-wal"); }
  static inline apoio::FixtureWal* fixture_ = nullptr;
};

TEST_F(Wal, FixtureTemTresTransacoes) {
  ASSERT_EQ(fixture_->tamanhos.size(), 3u);
  EXPECT_LT(fixture_->tamanhos[0], fixture_->tamanhos[1]);
  EXPECT_EQ(long(logOriginal().size()), fixture_->tamanhos[2]);
}

TEST_F(Wal, CadaLogDaOEstadoDaUltimaTransacaoValida) {
  std::string log = logOriginal();
  auto comByte = [&](std::size_t pos) {
    std::string l = log;
    l[pos] = char(l[pos] ^ 0x5a);
    return l;
  };
  struct Caso {
    const char* nome;
    std::string log;
    Estado esperado;
  } casos[] = {
      {"inteiro", log, s3},
      {"commit da terceira cortado", log.substr(0, std::size_t(fixture_->tamanhos[2] - 1)), s2},
      {"sal errado no primeiro quadro da segunda", comByte(std::size_t(fixture_->tamanhos[0]) + 8), s1},
      {"soma errada no primeiro quadro da segunda", comByte(std::size_t(fixture_->tamanhos[0]) + 20), s1},
      {"soma do cabeçalho errada", comByte(24), s0},
      {"magic desconhecido", comByte(3), s0},
      {"curto demais", log.substr(0, 31), s0},
      {"vazio", "", s0},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto b = sqlAbrir(banco(c.log));
    ASSERT_TRUE(b) << b.error().msg;
    EXPECT_EQ(linhasDe(*b), c.esperado);
  }
}

TEST_F(Wal, SemLogLeOArquivoPrincipal) {
  std::string pasta = apoio::pastaTemporaria("sqlite-wal-sem");
  fs::copy_file(fixture_->pasta + "/copia.db", pasta + "/banco.db");
  auto b = sqlAbrir(pasta + "/banco.db");
  ASSERT_TRUE(b) << b.error().msg;
  EXPECT_TRUE(b->wal.empty());
  EXPECT_EQ(linhasDe(*b), s0);
}

TEST_F(Wal, ReescritoPeloPythonEmCadaOrdemDeBytes) {
  std::string original = fixture_->pasta + "/copia.db-wal";
  std::string pasta = apoio::pastaTemporaria("sqlite-wal-reescrito");
  // rewriting with the same magic gives the same bytes: the rewriter computes sqlite's checksums
  apoio::reescreverWal(original, pasta + "/le", "0x377F0682");
  ASSERT_EQ(apoio::lerTudo(pasta + "/le"), logOriginal());
  apoio::reescreverWal(original, pasta + "/be", "0x377F0683");
  auto be = sqlAbrir(banco(apoio::lerTudo(pasta + "/be")));
  ASSERT_TRUE(be) << be.error().msg;
  EXPECT_EQ(linhasDe(*be), s3);

  // another page size, with a header checksum that fits it: the main file alone
  apoio::reescreverWal(original, pasta + "/tam", "0x377F0682", 2048);
  auto tam = sqlAbrir(banco(apoio::lerTudo(pasta + "/tam")));
  ASSERT_TRUE(tam) << tam.error().msg;
  EXPECT_EQ(linhasDe(*tam), s0);
}

TEST_F(Wal, CommitQueEncolheOBanco) {
  std::string pasta = apoio::pastaTemporaria("sqlite-wal-encolhe");
  apoio::reescreverWal(fixture_->pasta + "/copia.db-wal", pasta + "/log", "0x377F0682", 0, 1);
  auto b = sqlAbrir(banco(apoio::lerTudo(pasta + "/log")));
  ASSERT_TRUE(b) << b.error().msg;
  EXPECT_EQ(b->npag, 1u);
  auto t = b->tabela("t");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().msg, "página 2 fora do banco");
}

TEST(WalCodificacao, LidaDeNovoDaPagina1DoLog) {
  // a table made inside the log puts page 1 there; the main file's page 1 is then made to say
  // UTF-16le, so only the logged page 1 tells that the texts are UTF-8
  std::string pasta = apoio::pastaTemporaria("sqlite-wal-cod");
  const char* script = R"py(
import os, shutil, sqlite3, sys
d = sys.argv[1]
c = sqlite3.connect(os.path.join(d, 'w.db'), isolation_level=None)
c.execute('CREATE TABLE t(v)')
c.execute('PRAGMA journal_mode=WAL')
c.execute('PRAGMA wal_autocheckpoint=0')
c.execute('CREATE TABLE u(v)')
c.execute("INSERT INTO u VALUES ('ação')")
shutil.copy(os.path.join(d, 'w.db'), os.path.join(d, 'banco.db'))
shutil.copy(os.path.join(d, 'w.db-wal'), os.path.join(d, 'banco.db-wal'))
with open(os.path.join(d, 'banco.db'), 'r+b') as f:
    f.seek(56)
    f.write(b'\x00\x00\x00\x02')
os._exit(0)
)py";
  ASSERT_EQ(apoio::rodar({apoio::python3(), "-c", script, pasta}).status, 0);
  auto b = sqlAbrir(pasta + "/banco.db");
  ASSERT_TRUE(b) << b.error().msg;
  ASSERT_TRUE(b->wal.contains(1));
  EXPECT_EQ(b->texto, 1);
  auto u = b->tabela("u");
  ASSERT_TRUE(u) << u.error().msg;
  EXPECT_EQ(apoio::textoDoValor(u->Linhas.at(0).at(0)), "text:ação");
}

}  // namespace
