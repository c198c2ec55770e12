// The backup's roots, the names it leaves out, the walk and the change signature, on real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "backup/copia_nuvem_raizes.hpp"
#include "data/pasta_conta.hpp"
#include "tests/apoio/hora_arquivo.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace fs = std::filesystem;

namespace {
// Tests which files and folders the backup takes in, from single names up to the signature that
// tells whether something changed. The first two tests call plain name rules with tables of
// strings. The others use a fixture that publishes an account state over a temporary folder, write
// small files there and compare the sorted listing, the roots or the signature. The sensor roots
// come from process-wide hooks, so a test sets them and TearDown clears them before the folder is
// removed.
void escrever(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

struct Raizes : testing::Test {
  std::string local = apoio::pastaTemporaria("raizes");
  std::string pasta = local + "/Contas/c1";
  std::string sopro = local + "/sopro", nanopix = local + "/nanopix";

  void SetUp() override {
    // cnRaizes and cnAssinatura receive just a cnEstado, so the data folder they start from is the
    // one published here. Without this step the expected "tavik" root would not point at pasta.
    PcEstado e;
    e.modo = 2;
    e.base = local;
    e.conta = "c1";
    e.pasta = e.perfil = pasta;
    pcPublicar(e);
    fs::create_directories(pasta);
  }
  void TearDown() override {
    // The hooks are globals whose lambdas capture this fixture; left set, a later test would call
    // into an object that no longer exists.
    gancho::soproRaiz = nullptr;
    gancho::npRaiz = nullptr;
    pcPublicar(PcEstado{});
    fs::remove_all(local);
  }
  // Keeps the order of the listing, so the comparisons also pin the sorting. A failed listing
  // records a test failure and gives an empty list instead of reading a missing value.
  std::vector<std::string> caminhos(const std::string& raiz, const std::string& p) {
    auto l = cnListarPulos(raiz, p);
    EXPECT_TRUE(l) << l.error().msg;
    std::vector<std::string> r;
    if (l)
      for (auto& a : l->arquivos) r.push_back(a.C);
    return r;
  }
};
}  // namespace

TEST(ForaDaCopia, NomesEPrefixos) {
  // An exact name leaves out that name alone: "dados.json" goes and "dados.json.bak" stays. A
  // prefix needs its hyphen: "perfil-edge" goes and "perfil" stays.
  struct {
    const char* nome;
    bool fora;
  } casos[] = {
      {"Nuvem", true},
      {"CONTAS", true},
      {"Cópias de segurança", true},
      {"CÓPIAS DE SEGURANÇA", true},  // Unicode lower case, not ASCII only
      {"Copias de Seguranca", true},
      {"copias de segurança", false},  // the two spellings are separate entries
      {"dados.json", true},
      {"DADOS-ANTERIOR.JSON", true},
      {"dados-antes-da-rede-2025.json", true},
      {"tavik.log.1", true},
      {"perfil-edge", true},
      {".restaurando-123", true},
      {"Antes da Restauração 2025", true},
      {"gagenda-computador.id", true},
      {"iniciar-com-windows", true},
      {"dados.json.bak", false},
      {"fotos", false},
      {"iaa", false},
      {"perfil", false},
  };
  for (auto& c : casos) EXPECT_EQ(cnForaDaCopia(c.nome), c.fora) << c.nome;
}

TEST(CaminhoValido, Tabela) {
  struct {
    // std::string, because the row built with length 3 must keep its NUL byte. The row with byte
    // 0xff is joined from two literals, since "\xffb" would be read as one longer hex escape.
    std::string r, c;
    bool bom;
  } casos[] = {
      {"tavik", "fotos/a.png", true},
      {"sopro", "Pacientes/José/raio-x.dcm", true},
      {"nanopix", "console.txt", true},
      {"tavik", "com10.txt", true},
      {"tavik", "fim.", true},
      {"outra", "a.txt", false},
      {"tavik", "", false},
      {"tavik", "a\\b.txt", false},
      {"tavik", "CON", false},
      {"tavik", "fotos/aux.txt", false},
      {"tavik", "Nul .txt", false},
      {"tavik", "com1.log", false},
      {"tavik", "LPT9", false},
      {"tavik", "COM\xc2\xb9.txt", false},
      {"tavik", "conout$", false},
      {"tavik", "c:arquivo", false},
      {"tavik", std::string("a\0b", 3), false},
      {"tavik", std::string("a\xff") + "b", false},
      {"tavik", "a//b", false},
      {"tavik", "a/", false},
      {"tavik", "/a", false},
      {"tavik", "a/./b", false},
      {"tavik", "../a", false},
  };
  // Device names are refused in each folder level, in any case and with an extension or a space
  // after them: "fotos/aux.txt" and "Nul .txt" fail, while "com10.txt" passes because its stem is
  // no device name.
  for (auto& c : casos) EXPECT_EQ(cnCaminhoValido(c.r, c.c), c.bom) << c.r << " " << c.c;
}

TEST_F(Raizes, PastaVaziaNadaEPastaAusenteErro) {
  auto l = cnListarPulos("tavik", pasta);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->arquivos.empty());
  EXPECT_TRUE(l->pulos.empty());
  EXPECT_FALSE(cnListarPulos("tavik", local + "/nao-existe"));
}

TEST_F(Raizes, CaminhadaDaTabela) {
  // Each file holds its own relative path as content, which fixes its size. Names such as
  // "rede.json" are left out at the top of the root but kept inside "fotos", whereas dot names and
  // ".tmp" are dropped at depth too.
  for (const char* f : {"dados.json", "rede.json", "Nuvem/estado.json", "contas/x/y.json",
                        "Cópias de Segurança/tavik-2025-01-01.json", "tavik.log.2", "perfil-chrome/Default/a",
                        ".oculto", "fotos/.git/objeto", "fotos/x.TMP", "fotos/rede.json",
                        "fotos/dados.json", "b.txt", "fotos/sub/z.bin", "Fotos2/a", "ia/modelo.onnx"})
    escrever(fs::path(pasta) / f, f);
  // Links to a file and to a folder and a FIFO must all be absent from the list; opening a FIFO
  // for reading would block until a writer came.
  fs::create_symlink(pasta + "/b.txt", pasta + "/link.txt");
  fs::create_symlink(pasta + "/fotos", pasta + "/link-pasta");
  ASSERT_EQ(::mkfifo((pasta + "/cano").c_str(), 0600), 0);
  // Order is by byte, so the capital in "Fotos2/a" puts it before "b.txt".
  EXPECT_EQ(caminhos("tavik", pasta),
            (std::vector<std::string>{"Fotos2/a", "b.txt", "fotos/dados.json", "fotos/rede.json", "fotos/sub/z.bin"}));

  // other roots: the names of the data folder are not left out there, dots and ".tmp" are
  for (const char* f : {"dados.json", "Nuvem/a", ".x", "b.tmp"}) escrever(fs::path(sopro) / f, f);
  EXPECT_EQ(caminhos("sopro", sopro), (std::vector<std::string>{"Nuvem/a", "dados.json"}));

  auto l = cnListarPulos("tavik", pasta);
  ASSERT_TRUE(l);
  // Index 2 follows "Fotos2/a" and "b.txt". Its size is the length of "fotos/dados.json": 5 + 1 +
  // 10 = 16 bytes.
  const cnInfo& a = l->arquivos[2];
  EXPECT_EQ(a.R, "tavik");
  EXPECT_EQ(a.abs, pasta + "/fotos/dados.json");
  EXPECT_EQ(a.T, 16);
  EXPECT_EQ(a.M, apoio::modificadoNsDe(a.abs));
}

TEST_F(Raizes, RaizesSeguemOsSensores) {
  fs::create_directories(sopro);
  fs::create_directories(nanopix);
  cnEstado e;
  // Captures e by reference, so semSensores set further down is seen by the next call.
  auto nomes = [&] {
    std::vector<std::string> r;
    for (auto& x : cnRaizes(e)) r.push_back(x.Nome + "=" + x.Caminho);
    return r;
  };
  EXPECT_EQ(nomes(), (std::vector<std::string>{"tavik=" + pasta}));
  gancho::soproRaiz = [this] { return sopro; };
  // A hook that answers with an empty path adds no root, just like a hook that is not set.
  gancho::npRaiz = [] { return std::string(); };
  EXPECT_EQ(nomes(), (std::vector<std::string>{"tavik=" + pasta, "sopro=" + sopro}));
  gancho::npRaiz = [this] { return nanopix; };
  EXPECT_EQ(nomes(), (std::vector<std::string>{"tavik=" + pasta, "sopro=" + sopro, "nanopix=" + nanopix}));
  e.semSensores = true;
  EXPECT_EQ(nomes(), (std::vector<std::string>{"tavik=" + pasta}));
}

TEST_F(Raizes, AssinaturaMudaSoComOQueEntra) {
  escrever(fs::path(pasta) / "dados.json", "{}");
  escrever(fs::path(pasta) / "fotos/a.png", "aaaa");
  escrever(fs::path(pasta) / "rede.json", "{}");
  escrever(fs::path(sopro) / "x.dcm", "x");
  gancho::soproRaiz = [this] { return sopro; };
  cnEstado e;
  std::string s0 = cnAssinatura(e);
  ASSERT_EQ(s0.size(), 64u);
  EXPECT_EQ(cnAssinatura(e), s0);

  // expected value from sha256sum over the lines the signature is made of
  auto linha = [](const std::string& prefixo, const std::string& p) {
    return prefixo + " " + std::to_string(fs::file_size(p)) + " " + std::to_string(apoio::modificadoNsDe(p)) + "\n";
  };
  std::string linhas = linha("dados", pasta + "/dados.json") + linha("tavik/fotos/a.png", pasta + "/fotos/a.png") +
                       linha("sopro/x.dcm", sopro + "/x.dcm");
  // Lies beside the two roots and not inside them, so writing it does not alter the signature
  // under test.
  std::string arq = local + "/linhas";
  escrever(arq, linhas);
  auto soma = apoio::rodar({"sha256sum", arq});
  ASSERT_EQ(soma.status, 0);
  EXPECT_EQ(s0, soma.texto.substr(0, 64));

  // Sets access and modification time to a whole second and leaves the content alone, so a changed
  // signature can come from the time only.
  auto tocar = [](const std::string& p, long long s) {
    struct timespec t[2] = {{s, 0}, {s, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
  };
  tocar(pasta + "/rede.json", 1000);  // left out: no change
  EXPECT_EQ(cnAssinatura(e), s0);
  tocar(pasta + "/fotos/a.png", 1000);
  std::string s1 = cnAssinatura(e);
  EXPECT_NE(s1, s0);
  tocar(pasta + "/dados.json", 1000);
  std::string s2 = cnAssinatura(e);
  EXPECT_NE(s2, s1);
  escrever(fs::path(sopro) / "novo.dcm", "n");
  std::string s3 = cnAssinatura(e);
  EXPECT_NE(s3, s2);
  e.semSensores = true;  // the root went away
  EXPECT_NE(cnAssinatura(e), s3);
}
