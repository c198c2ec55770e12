// A writer at work: a fresh rollback journal, a change counter that moves while the file is
// copied, and a log started anew between the reads give errBancoOcupado, retried 150 ms apart.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "imaging/programas_externos.hpp"
#include "imaging/sqlite_leitor.hpp"
#include "tests/imaging/apoio_sqlite.hpp"
#include "tests/imaging/apoio_wal.hpp"
#include "tests/imaging/arquivos_teste.hpp"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

struct Dormidas {
  std::vector<milliseconds> vezes;
  sqlAmbiente ambiente(const sqlArquivos& arquivos) {
    sqlAmbiente a;
    a.arquivos = &arquivos;
    a.dormir = [this](milliseconds d) { vezes.push_back(d); };
    return a;
  }
};

std::string bancoSimples() {
  std::string arquivo = apoio::pastaTemporaria("sqlite-ocupado") + "/banco.db";
  apoio::sqlite3(arquivo, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'um');");
  return arquivo;
}

void diario(const std::string& banco, std::chrono::seconds idade) {
  std::string j = banco + "-journal";
  std::ofstream(j, std::ios::binary)
      << std::string(reinterpret_cast<const char*>(externos::magicDiario.data()), 8) << std::string(504, '\0');
  timespec agora{};
  ::clock_gettime(CLOCK_REALTIME, &agora);
  timespec t[2] = {agora, agora};
  t[0].tv_sec -= idade.count();
  t[1].tv_sec -= idade.count();
  ASSERT_EQ(::utimensat(AT_FDCWD, j.c_str(), t, 0), 0);
}

TEST(SqliteOcupado, DiarioRecenteDaTresTentativasEDepoisOcupado) {
  std::string banco = bancoSimples();
  diario(banco, std::chrono::seconds(10));
  apoio::ArquivosContados arquivos;
  Dormidas d;
  auto r = sqlAbrir(banco, d.ambiente(arquivos));
  ASSERT_FALSE(r);
  EXPECT_TRUE(ehBancoOcupado(r.error()));
  EXPECT_EQ(r.error().msg, "o banco está sendo gravado agora; tento de novo em instantes");
  EXPECT_EQ(d.vezes, (std::vector<milliseconds>{milliseconds(150), milliseconds(150)}));
  EXPECT_EQ(arquivos.aberturas(banco + "-journal"), 3);
  EXPECT_EQ(arquivos.aberturas(banco), 0);
}

TEST(SqliteOcupado, DiarioAntigoOuSemMagicNaoImpede) {
  for (bool antigo : {true, false}) {
    std::string banco = bancoSimples();
    diario(banco, antigo ? std::chrono::seconds(300) : std::chrono::seconds(0));
    if (!antigo) {  // a zeroed header: what a writer leaves when it ends a journal by zeroing it
      std::fstream f(banco + "-journal", std::ios::in | std::ios::out | std::ios::binary);
      f.write("\0\0\0\0\0\0\0\0", 8);
    }
    Dormidas d;
    auto r = sqlAbrir(banco, d.ambiente(sqlArquivosDoSistema()));
    ASSERT_TRUE(r) << r.error().msg;
    EXPECT_TRUE(d.vezes.empty());
    EXPECT_EQ(r->tabela("t")->Linhas.size(), 1u);
  }
}

void mudarContador(const std::string& banco) {
  std::fstream f(banco, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(27);
  char c = 0;
  f.get(c);
  f.seekp(27);
  f.put(char(c + 1));
}

TEST(SqliteOcupado, ContadorQueMudaEntreAsLeituras) {
  // each attempt opens the main file three times: counter, copy, counter
  struct Caso {
    const char* nome;
    std::function<bool(int)> mudarAntesDaAbertura;
    bool abre;
    std::size_t dormidas;
  } casos[] = {
      {"antes da cópia, uma vez", [](int n) { return n == 2; }, true, 1},
      {"antes da segunda leitura, uma vez", [](int n) { return n == 3; }, true, 1},
      {"antes de toda cópia", [](int n) { return n % 3 == 2; }, false, 2},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string banco = bancoSimples();
    apoio::ArquivosContados arquivos;
    arquivos.antesDeAbrir = [&](const std::string& caminho, int n) {
      if (caminho == banco && c.mudarAntesDaAbertura(n)) mudarContador(banco);
    };
    Dormidas d;
    auto r = sqlAbrir(banco, d.ambiente(arquivos));
    EXPECT_EQ(bool(r), c.abre);
    if (!r) {
      EXPECT_TRUE(ehBancoOcupado(r.error()));
    }
    EXPECT_EQ(d.vezes.size(), c.dormidas);
  }
}

TEST(SqliteOcupado, LogRecomecadoEntreAsLeituras) {
  auto fx = apoio::fazerWal();
  std::string pasta = apoio::pastaTemporaria("sqlite-recomecado");
  std::string banco = pasta + "/banco.db";
  fs::copy_file(fx.pasta + "/copia.db", banco);
  fs::copy_file(fx.pasta + "/copia.db-wal", banco + "-wal");
  // the writer checkpoints and starts its log anew after our copy of the main file and before
  // our read of the log: the old main file under the new log would lose the checkpointed pages
  apoio::ArquivosContados arquivos;
  arquivos.antesDeAbrir = [&](const std::string& caminho, int n) {
    if (caminho == banco + "-wal" && n == 2) {
      fs::copy_file(fx.pasta + "/depois.db-wal", banco + "-wal", fs::copy_options::overwrite_existing);
      fs::copy_file(fx.pasta + "/depois.db", banco, fs::copy_options::overwrite_existing);
    }
  };
  Dormidas d;
  auto r = sqlAbrir(banco, d.ambiente(arquivos));
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(d.vezes.size(), 1u);
  auto t = r->tabela("t");
  ASSERT_TRUE(t);
  ASSERT_EQ(t->Linhas.size(), 4u + 200u + 1u);
  EXPECT_EQ(apoio::textoDoValor(t->Linhas[4][0]), "int:100");
  EXPECT_EQ(apoio::textoDoValor(t->Linhas.back()[0]), "int:1000");
}

struct Marca {
  std::string bytes;
  timespec mtime;
  bool operator==(const Marca& o) const {
    return bytes == o.bytes && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

std::map<std::string, Marca> marcas(const std::string& pasta) {
  std::map<std::string, Marca> r;
  for (auto& e : fs::directory_iterator(pasta)) {
    struct stat st{};
    ::stat(e.path().c_str(), &st);
    r[e.path().filename()] = {apoio::lerTudo(e.path()), st.st_mtim};
  }
  return r;
}

TEST(SqliteOcupado, NadaEEscritoNemNumaPastaSoDeLeitura) {
  auto fx = apoio::fazerWal();
  std::string pasta = apoio::pastaTemporaria("sqlite-intocado");
  std::string banco = pasta + "/banco.db";
  fs::copy_file(fx.pasta + "/copia.db", banco);
  fs::copy_file(fx.pasta + "/copia.db-wal", banco + "-wal");
  diario(banco, std::chrono::seconds(600));
  auto antes = marcas(pasta);
  ASSERT_EQ(antes.size(), 3u);

  auto ler = [&] {
    auto b = sqlAbrir(banco);
    EXPECT_TRUE(b) << b.error().msg;
    if (!b) return std::vector<std::string>{};
    auto t = b->tabela("t");
    EXPECT_TRUE(t);
    std::vector<std::string> r;
    for (auto& l : t->Linhas) r.push_back(apoio::textoDoValor(l[1]));
    return r;
  };
  auto aberto = ler();
  EXPECT_EQ(aberto.size(), 4u);
  ASSERT_EQ(::chmod(pasta.c_str(), 0500), 0);
  EXPECT_EQ(ler(), aberto);
  EXPECT_FALSE(ehBancoOcupado(sqlAbrir(banco + "-ausente").error()));
  ASSERT_EQ(::chmod(pasta.c_str(), 0700), 0);
  EXPECT_TRUE(marcas(pasta) == antes);
}

}  // namespace
