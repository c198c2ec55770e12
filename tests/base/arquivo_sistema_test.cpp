// The file seam's work inside a folder held open, on both systems (under Wine for Windows): links
// met by name are never followed, names cannot leave the folder, creation is exclusive and
// renames replace.
#include "base/arquivo_sistema.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/descritor.hpp"
#include "tests/apoio/processo.hpp"

namespace fs = std::filesystem;

namespace {
// Reads the whole file as raw bytes. A missing file gives an empty string rather than an error, so
// a check against non-empty text also shows that the file is there. Links are followed here,
// unlike in the functions under test.
std::string ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the caller's next step. An existing file is cut to nothing first.
void gravar(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// A folder "dentro" with two files and a folder, and with links to a folder and a file outside it
// when asked.
struct Cenario {
  // Must stay the first member: the two paths below are built from it, and members are initialised
  // in the order of their declaration.
  fs::path raiz = apoio::pastaTemporaria("seam");
  fs::path dentro = raiz / "dentro";
  fs::path fora = raiz / "fora";
  explicit Cenario(bool ligacoes) {
    fs::create_directories(dentro / "sub");
    fs::create_directories(fora);
    gravar(dentro / "a.txt", "aaa");
    gravar(dentro / "b.txt", "bbbbb");
    gravar(fora / "alvo.txt", "alvo");
    // symlink(2): the C++ library makes no links on Windows
    if (ligacoes && (::symlink(fora.string().c_str(), (dentro / "lig-pasta").string().c_str()) != 0 ||
        ::symlink((fora / "alvo.txt").string().c_str(), (dentro / "lig-arquivo").string().c_str()) != 0))
      throw std::runtime_error(std::string("symlink: ") + std::strerror(errno));
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor. remove_all
  // deletes links themselves, without going through them.
  ~Cenario() {
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }
};

// Takes the result of an open directly: a failed open (-1) becomes -1 here, with errno left for
// conferirCasos to read. A short write counts as a failure too.
int escrever(int fd, const std::string& s) {
  Descritor d(fd);
  if (!d) return -1;
  return ::write(d.get(), s.data(), s.size()) == ssize_t(s.size()) ? 0 : -1;
}

// One operation and its expected outcome: fazer acts on the open folder and returns 0 for success,
// then conferir looks at what is on disk, also after an operation that had to fail.
struct Caso {
  const char* nome;
  std::function<int(const Diretorio&)> fazer;
  // A positive value is the exact errno wanted, such as EEXIST. With -1 the operation must fail,
  // but its errno is not compared.
  int erro;  // 0: it works
  std::function<void(const Cenario&)> conferir;
};

const Caso comLigacoes[] = {
      {"a link to a folder does not open as one",
       [](const Diretorio& d) { return abrirDiretorioEm(d, "lig-pasta") ? 0 : -1; }, -1,
       [](const Cenario&) {}},
      {"a link to a file does not open for reading",
       [](const Diretorio& d) { return abrirArquivoEm(d, "lig-arquivo", O_RDONLY); }, -1, [](const Cenario&) {}},
      {"a link at the name of a new file is not written through",
       [](const Diretorio& d) { return escrever(abrirArquivoEm(d, "lig-arquivo", O_WRONLY | O_CREAT | O_EXCL), "x"); },
       EEXIST, [](const Cenario& c) { EXPECT_EQ(ler(c.fora / "alvo.txt"), "alvo"); }},
      {"a link is removed, not what it names", [](const Diretorio& d) { return apagarEm(d, "lig-arquivo"); }, 0,
       [](const Cenario& c) {
         // symlink_status looks at the link itself, so this is false only when the name is gone,
         // whatever happened to its target.
         EXPECT_FALSE(fs::exists(fs::symlink_status(c.dentro / "lig-arquivo")));
         EXPECT_EQ(ler(c.fora / "alvo.txt"), "alvo");
       }},
      {"a link to a folder is removed, not the folder", [](const Diretorio& d) { return apagarEm(d, "lig-pasta"); },
       0,
       [](const Cenario& c) {
         EXPECT_FALSE(fs::exists(fs::symlink_status(c.dentro / "lig-pasta")));
         EXPECT_EQ(ler(c.fora / "alvo.txt"), "alvo");
       }},
      {"a rename onto a link replaces the link",
       [](const Diretorio& d) { return renomearEm(d, "a.txt", "lig-arquivo"); }, 0,
       [](const Cenario& c) {
         // Checked apart from the content: had the link survived and "aaa" been written through
         // it, the next line would pass just the same.
         EXPECT_FALSE(fs::is_symlink(c.dentro / "lig-arquivo"));
         EXPECT_EQ(ler(c.dentro / "lig-arquivo"), "aaa");
         EXPECT_EQ(ler(c.fora / "alvo.txt"), "alvo");
       }},
};

// Cases that need no links. Those expecting EINVAL pass names that are empty, are ".." or climb
// with "../", and where there is something to see on disk they check that nothing outside was made
// or deleted.
const Caso semLigacoes[] = {
      {"a rename replaces a file", [](const Diretorio& d) { return renomearEm(d, "a.txt", "b.txt"); }, 0,
       [](const Cenario& c) {
         EXPECT_FALSE(fs::exists(c.dentro / "a.txt"));
         // The old content was "bbbbb": the whole file is replaced, not its first three bytes,
         // which would leave "aaabb".
         EXPECT_EQ(ler(c.dentro / "b.txt"), "aaa");
       }},
      {"an exclusive creation fails on a file that is there",
       [](const Diretorio& d) { return escrever(abrirArquivoEm(d, "b.txt", O_WRONLY | O_CREAT | O_EXCL), "x"); },
       EEXIST, [](const Cenario& c) { EXPECT_EQ(ler(c.dentro / "b.txt"), "bbbbb"); }},
      {"a new file is created", [](const Diretorio& d) { return escrever(abrirArquivoEm(d, "novo", O_WRONLY | O_CREAT | O_EXCL), "n"); },
       0, [](const Cenario& c) { EXPECT_EQ(ler(c.dentro / "novo"), "n"); }},
      {"a folder already there", [](const Diretorio& d) { return criarDiretorioEm(d, "sub"); }, EEXIST,
       [](const Cenario&) {}},
      {"a folder is made and opened",
       [](const Diretorio& d) {
         if (criarDiretorioEm(d, "nova") != 0) return -1;
         Diretorio n = abrirDiretorioEm(d, "nova");
         // The file is created relative to n, not d, so the check on nova/f shows that a folder
         // opened through another one works as a base itself.
         return n ? escrever(abrirArquivoEm(n, "f", O_WRONLY | O_CREAT | O_EXCL), "f") : -1;
       },
       0, [](const Cenario& c) { EXPECT_EQ(ler(c.dentro / "nova" / "f"), "f"); }},
      {"an empty folder is removed", [](const Diretorio& d) { return apagarEm(d, "sub", true); }, 0,
       [](const Cenario& c) { EXPECT_FALSE(fs::exists(c.dentro / "sub")); }},
      {"a name above the folder is refused",
       [](const Diretorio& d) { return escrever(abrirArquivoEm(d, "../fora/novo", O_WRONLY | O_CREAT | O_EXCL), "x"); },
       EINVAL, [](const Cenario& c) { EXPECT_FALSE(fs::exists(c.fora / "novo")); }},
      {"the folder above is refused", [](const Diretorio& d) { return abrirDiretorioEm(d, "..") ? 0 : -1; }, EINVAL,
       [](const Cenario&) {}},
      {"a file outside is not removed", [](const Diretorio& d) { return apagarEm(d, "../fora/alvo.txt"); }, EINVAL,
       [](const Cenario& c) { EXPECT_EQ(ler(c.fora / "alvo.txt"), "alvo"); }},
      {"a rename out of the folder is refused", [](const Diretorio& d) { return renomearEm(d, "a.txt", "../a.txt"); },
       EINVAL, [](const Cenario& c) { EXPECT_EQ(ler(c.dentro / "a.txt"), "aaa"); }},
      {"an empty name is refused", [](const Diretorio& d) { return criarDiretorioEm(d, ""); }, EINVAL,
       [](const Cenario&) {}},
};

// Each case gets a new Cenario, because cases delete and rename its files. Their order in a table
// therefore does not matter.
void conferirCasos(std::span<const Caso> casos, bool ligacoes) {
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Cenario cen(ligacoes);
    Diretorio d = abrirDiretorio(cen.dentro.string());
    // A fatal failure returns from this helper only: the remaining cases are skipped, but the
    // calling test goes on.
    ASSERT_TRUE(d) << std::strerror(errno);
    // Cleared so that a value left by the setup cannot pass for the operation's own error.
    errno = 0;
    int r = c.fazer(d);
    // Saved at once, before the checks and their messages make calls that may change errno.
    int e = errno;
    if (c.erro == 0) {
      EXPECT_EQ(r, 0) << std::strerror(e);
    } else {
      EXPECT_NE(r, 0);
      if (c.erro > 0) {
        EXPECT_EQ(e, c.erro) << std::strerror(e);
      }
    }
    c.conferir(cen);
  }
}

}  // namespace

TEST(DiretorioSeguro, NomesNaoSaemDaPasta) { conferirCasos(semLigacoes, false); }

// Wine makes no reparse points: this one runs on Linux only (tests/windows/pular.txt)
TEST(DiretorioSeguro, LigacoesNaoSaoSeguidas) {
  conferirCasos(comLigacoes, true);
  // A new scenario, since the one of each case above is already gone.
  Cenario cen(true);
  Diretorio d = abrirDiretorio(cen.dentro.string());
  ASSERT_TRUE(d);
  std::vector<std::string> nomes;
  ASSERT_EQ(nomesEm(d, nomes), 0);
  // The system lists entries in no fixed order.
  std::sort(nomes.begin(), nomes.end());
  EXPECT_EQ(nomes, (std::vector<std::string>{"a.txt", "b.txt", "lig-arquivo", "lig-pasta", "sub"}));
  for (const char* nome : {"lig-arquivo", "lig-pasta"}) {
    InfoEntrada i;
    ASSERT_EQ(infoEm(d, nome, i), 0) << nome;
    // The links are described as links: following them would report a file for lig-arquivo and a
    // folder for lig-pasta.
    EXPECT_EQ(i.tipo, TipoEntrada::ligacao) << nome;
  }
}

TEST(DiretorioSeguro, ListaCadaEntradaComoEla) {
  Cenario cen(false);
  Diretorio d = abrirDiretorio(cen.dentro.string());
  ASSERT_TRUE(d);
  std::vector<std::string> nomes;
  ASSERT_EQ(nomesEm(d, nomes), 0);
  std::sort(nomes.begin(), nomes.end());
  EXPECT_EQ(nomes, (std::vector<std::string>{"a.txt", "b.txt", "sub"}));

  // a time with a fraction of a second, as a restored file keeps it
  const int64_t quando = 1'700'000'000'123'456'700;
  {
    // The inner block ends the descriptor's life before infoEm reads the time back.
    Descritor f(abrirArquivoEm(d, "b.txt", O_WRONLY));
    ASSERT_TRUE(f);
    struct timespec t[2];
    // The division gives 1700000000 seconds and the remainder 123456700 nanoseconds. That is a
    // multiple of 100 ns, the step of Windows file times, so the exact comparison below can hold
    // there too.
    t[0].tv_sec = t[1].tv_sec = time_t(quando / 1'000'000'000);
    t[0].tv_nsec = t[1].tv_nsec = long(quando % 1'000'000'000);
    ASSERT_EQ(::futimens(f.get(), t), 0);
  }
  struct Tipo {
    const char* nome;
    TipoEntrada tipo;
  };
  for (auto [nome, tipo] : {Tipo{"b.txt", TipoEntrada::arquivo}, Tipo{"sub", TipoEntrada::pasta}}) {
    SCOPED_TRACE(nome);
    InfoEntrada i;
    ASSERT_EQ(infoEm(d, nome, i), 0);
    EXPECT_EQ(i.tipo, tipo);
    if (tipo == TipoEntrada::arquivo) {
      // The five bytes of "bbbbb". Size and time are compared for the file only.
      EXPECT_EQ(i.tamanho, 5);
      EXPECT_EQ(i.modificadoNs, quando);
    }
  }
  InfoEntrada i;
  EXPECT_NE(infoEm(d, "nada", i), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST(ChavePrivada, CriaUmaVezEPublicaSemSubstituir) {
  const fs::path p = apoio::pastaTemporaria("privada");
  const std::string tmp = (p / "t.tmp").string(), dest = (p / "chave").string();
  ASSERT_EQ(escrever(criarArquivoPrivado(tmp), "nova"), 0);
  EXPECT_EQ(criarArquivoPrivado(tmp), -1) << "a second creation must not reuse the file";
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ler(tmp), "nova");

  gravar(dest, "primeira");
  EXPECT_EQ(publicarSemSubstituir(tmp, dest), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ler(dest), "primeira") << "a key another process put there first wins";

  fs::remove(dest);
  // The same tmp is published again, which works only if the refused attempt left it in place.
  ASSERT_EQ(publicarSemSubstituir(tmp, dest), 0);
  EXPECT_EQ(ler(dest), "nova");
  fs::remove_all(p);
}

// The lock file's holder checks that its open file is still the one named: same file, another file
// of the same folder, a path that is gone.
TEST(EhOArquivo, ReconheceOArquivoPeloNome) {
  const fs::path p = apoio::pastaTemporaria("identidade");
  gravar(p / "a", "a");
  gravar(p / "b", "b");
  Descritor fd(abrirArquivo((p / "a").string(), O_RDWR));
  ASSERT_TRUE(fd);
  EXPECT_TRUE(ehOArquivo(fd.get(), (p / "a").string()));
  EXPECT_FALSE(ehOArquivo(fd.get(), (p / "b").string()));
  EXPECT_FALSE(ehOArquivo(fd.get(), (p / "c").string()));
  (void)fd.fechar();
  // The descriptor is closed first, as Windows can refuse to delete a file that is open.
  fs::remove_all(p);
}

// Two names of one file, and two files of one folder (on Windows stat gives every file inode 0).
TEST(MesmoArquivo, DoisNomesDeUmArquivoEDoisArquivos) {
  const fs::path p = apoio::pastaTemporaria("identidade");
  gravar(p / "a", "a");
  // Same content as "a" on purpose: equal bytes must not make two files one.
  gravar(p / "b", "a");
  const std::string a = (p / "a").string(), b = (p / "b").string();
  // Besides equal paths, the cases cover another spelling of one path ("./a") and names that do
  // not exist: a missing file is not the same as anything, not even itself.
  struct Caso {
    std::string x, y;
    bool mesmo;
  } casos[] = {{a, a, true},
               {a, (p / "." / "a").string(), true},
               {a, b, false},
               {a, (p / "c").string(), false},
               {(p / "c").string(), (p / "c").string(), false}};
  for (const auto& c : casos) EXPECT_EQ(mesmoArquivo(c.x, c.y), c.mesmo) << c.x << " " << c.y;
  fs::remove_all(p);
}
