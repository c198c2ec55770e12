#include "base/arquivo.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/arquivo_sistema.hpp"
#include "base/descritor.hpp"
#include "tests/apoio/processo.hpp"

namespace fs = std::filesystem;

namespace {
int temporarios(const std::string& pasta) {
  int n = 0;
  for (auto& e : fs::directory_iterator(pasta)) n += e.path().filename().string().starts_with(".dados-");
  return n;
}

// Runs escreverAtomico in a child process with a fault point set.
int escreverComFalha(const std::string& alvo, const char* falha) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TAVIK_TESTE_FALHA", falha, 1);
    auto r = escreverAtomico(alvo, "novo");
    ::_exit(r ? 0 : 1);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WEXITSTATUS(st);
}
}  // namespace

TEST(EscreverAtomico, EscreveComModoDoDono) {
  auto pasta = apoio::pastaTemporaria("atomico");
  std::string alvo = pasta + "/sub/dados.json";
  ASSERT_TRUE(escreverAtomico(alvo, "um"));
  ASSERT_TRUE(escreverAtomico(alvo, "dois"));
  EXPECT_EQ(apoio::lerTudo(alvo), "dois");
  EXPECT_EQ(fs::status(alvo).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(temporarios(pasta + "/sub"), 0);
}

// Paths are UTF-8 on every system, and the bytes go as they are (Windows' text mode would add "\r"
// and stop reading at 0x1A).
TEST(EscreverAtomico, NomesUtf8EBytesExatos) {
  std::string pasta = apoio::pastaTemporaria("atomico") + "/relatórios de março";
  std::string alvo = pasta + "/ficha-joão.json";
  const std::string bytes("um\ndois\r\n\x1atrês\0fim", 20);
  ASSERT_TRUE(escreverAtomico(alvo, "antes"));
  ASSERT_TRUE(escreverAtomico(alvo, bytes));
  EXPECT_EQ(lerArquivo(alvo).value_or(""), bytes);
  // the names as the system keeps them, read through std::filesystem's own UTF-8
  std::vector<std::string> nomes;
  for (auto& e : fs::directory_iterator(caminhoFs(pasta))) {
    std::u8string u = e.path().filename().u8string();
    nomes.emplace_back(u.begin(), u.end());
  }
  EXPECT_EQ(nomes, std::vector<std::string>{"ficha-joão.json"});
  EXPECT_TRUE(fs::is_directory(caminhoFs(pasta).parent_path() / u8"relatórios de março"));
  EXPECT_EQ(textoDoCaminho(caminhoFs(alvo)), alvo);
}

// A reader of the old copy does not stop the new one from taking its place.
TEST(EscreverAtomico, SubstituiArquivoAbertoParaLeitura) {
  std::string alvo = apoio::pastaTemporaria("atomico") + "/dados.json";
  ASSERT_TRUE(escreverAtomico(alvo, "antes"));
  Descritor leitor(abrirArquivo(alvo, O_RDONLY));
  ASSERT_TRUE(leitor);
  ASSERT_TRUE(escreverAtomico(alvo, "depois"));
  EXPECT_EQ(lerArquivo(alvo).value_or(""), "depois");
  char buf[16];
  EXPECT_EQ(::read(leitor.get(), buf, sizeof buf), 5);
}

TEST(EscreverAtomico, FalhasNaoEstragamOArquivoNemDeixamTemporario) {
  // "semNome" forces the named temporary file a file system without O_TMPFILE gets
  struct {
    const char* falha;
    int saida;
    int temporarios;
  } casos[] = {
      {"escreverAtomico.escrever:erro", 1, 0},
      {"escreverAtomico.renomear:erro", 1, 0},
      {"escreverAtomico.renomear:morrer", 86, 0},  // the process dies between write and rename
      {"escreverAtomico.semNome:erro", 0, 0},
      {"escreverAtomico.semNome:erro,escreverAtomico.escrever:erro", 1, 0},
      {"escreverAtomico.semNome:erro,escreverAtomico.renomear:erro", 1, 0},
      // a named file cannot vanish with the process: this one shows the named path really ran
      {"escreverAtomico.semNome:erro,escreverAtomico.renomear:morrer", 86, 1},
  };
  for (auto& c : casos) {
    auto pasta = apoio::pastaTemporaria("atomico");
    std::string alvo = pasta + "/dados.json";
    ASSERT_TRUE(escreverAtomico(alvo, "velho"));
    EXPECT_EQ(escreverComFalha(alvo, c.falha), c.saida) << c.falha;
    EXPECT_EQ(apoio::lerTudo(alvo), c.saida == 0 ? "novo" : "velho") << c.falha;
    EXPECT_EQ(temporarios(pasta), c.temporarios) << c.falha;
  }
}

TEST(EscreverAtomico, PastaInexistenteNaoCriavelDaErro) {
  auto pasta = apoio::pastaTemporaria("atomico");
  std::ofstream(pasta + "/arquivo") << "x";
  EXPECT_FALSE(escreverAtomico(pasta + "/arquivo/dados.json", "x"));
}

// Files the C library opens without asking for binary mode keep their bytes too: on Windows the
// default would be text mode.
TEST(Arquivos, AbertosPelaBibliotecaCSaoBinarios) {
  std::string alvo = apoio::pastaTemporaria("binario") + "/linhas.txt";
  std::ofstream(alvo) << "um\ndois\n\x1a fim";
  EXPECT_EQ(lerArquivo(alvo).value_or(""), "um\ndois\n\x1a fim");
  std::string lido;
  std::getline(std::ifstream(alvo), lido, '\0');
  EXPECT_EQ(lido, "um\ndois\n\x1a fim");
}
