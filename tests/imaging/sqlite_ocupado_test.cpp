// A writer at work: a fresh rollback journal, a change counter that moves while the file is
// copied, and a log started anew between the reads give errBancoOcupado, retried 150 ms apart.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <span>

#include "base/arquivo.hpp"
#include "imaging/programas_externos.hpp"
#include "imaging/sqlite_leitor.hpp"
#include "tests/apoio/hora_arquivo.hpp"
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
  long long mtime;
  bool operator==(const Marca& o) const = default;
};

std::map<std::string, Marca> marcas(const std::string& pasta) {
  std::map<std::string, Marca> r;
  for (auto& e : fs::directory_iterator(caminhoFs(pasta)))
    r[textoDoCaminho(e.path().filename())] = {apoio::lerTudo(textoDoCaminho(e.path())), apoio::modificadoNsDe(textoDoCaminho(e.path()))};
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

namespace {

// Commits 200 rows over many pages, then (with "passar") copies them into the main file without
// starting the log anew; the connection is never closed, so the log stays as it is.
const char* const gravarNoLog = R"py(
import os, sqlite3, sys
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute('PRAGMA wal_autocheckpoint=0')
c.execute('BEGIN')
c.executemany('INSERT INTO t VALUES (?, ?)', [(i, 'f' * 50) for i in range(100, 300)])
c.execute('COMMIT')
if sys.argv[2] == 'passar':
    c.execute('PRAGMA wal_checkpoint(PASSIVE)')
os._exit(0)
)py";

// The fixture's main file and log, the log's last frame cut short by corte bytes (the whole log
// beside them as banco.db.inteiro).
std::string bancoComLog(std::size_t corte = 0) {
  auto fx = apoio::fazerWal();
  std::string banco = apoio::pastaTemporaria("sqlite-ocupado-log") + "/banco.db";
  fs::copy_file(fx.pasta + "/copia.db", banco);
  fs::copy_file(fx.pasta + "/copia.db-wal", banco + ".inteiro");
  std::string log = apoio::lerTudo(fx.pasta + "/copia.db-wal");
  std::ofstream(banco + "-wal", std::ios::binary) << log.substr(0, log.size() - corte);
  return banco;
}

TEST(SqliteOcupado, GravacaoEntreAberturaELeituraDaOcupado) {
  // pages are read as the walk asks for them: a commit after the open would mix two states
  struct Caso {
    const char* nome;
    std::function<std::string()> banco;
    std::function<void(const std::string&)> gravar;
    std::size_t linhasDepois;
  } casos[] = {
      {"diário", bancoSimples, [](const std::string& b) { apoio::sqlite3(b, "INSERT INTO t VALUES (2, 'dois');"); }, 2},
      // its header was whole already: only the rest of the frame tells that it was written since
      {"quadro acabado de escrever", [] { return bancoComLog(100); },
       [](const std::string& b) {
         fs::copy_file(b + ".inteiro", b + "-wal", fs::copy_options::overwrite_existing);
       },
       4},
      {"log passado ao arquivo", [] { return bancoComLog(); },
       [](const std::string& b) { EXPECT_EQ(apoio::rodar({apoio::python3(), "-c", gravarNoLog, b, "passar"}).status, 0); },
       4 + 200},
      // the main file is the same yet, but a checkpoint may come at any page of the walk
      {"log que cresceu", [] { return bancoComLog(); },
       [](const std::string& b) { EXPECT_EQ(apoio::rodar({apoio::python3(), "-c", gravarNoLog, b, "nao"}).status, 0); },
       4 + 200},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string banco = c.banco();
    auto r = sqlAbrir(banco);
    ASSERT_TRUE(r) << r.error().msg;
    c.gravar(banco);
    auto t = r->tabela("t");
    ASSERT_FALSE(t);
    EXPECT_TRUE(ehBancoOcupado(t.error()));
    std::string_view colunas[] = {"id"};
    auto p = r->percorrer("t", colunas, [](std::span<const sqlVista>) -> Resultado<void> { return {}; });
    ASSERT_FALSE(p);
    EXPECT_TRUE(ehBancoOcupado(p.error()));
    auto novo = sqlAbrir(banco);
    ASSERT_TRUE(novo) << novo.error().msg;
    auto t2 = novo->tabela("t");
    ASSERT_TRUE(t2) << t2.error().msg;
    EXPECT_EQ(t2->Linhas.size(), c.linhasDepois);
  }
}

}  // namespace
