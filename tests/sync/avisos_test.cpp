/*
 * Checks how notices of lost simultaneous edits are kept on disk, listed until seen, and logged.
 * Notices go in through scAvisar, scConflitosNaoVistos returns those still unseen, and
 * scConflitosVistos marks them seen without removing them. The three meet in the file at
 * arqScConflitos(), which the tests read back as raw bytes and through python, so the program's
 * own reader is not its only judge. Each test gets a temporary folder and log from the fixture and
 * holds sincTrava across its calls.
 */
#include "sync/avisos.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "base/log.hpp"
#include "base/relogio.hpp"
#include "tests/data/apoio_dados.hpp"
#include "data/pasta_conta.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/sync/apoio_sinc.hpp"

namespace {
namespace fs = std::filesystem;

class Avisos : public ::testing::Test {
 protected:
  void SetUp() override {
    pasta = apoio::pastaTemporaria("avisos");
    PcEstado e;
    e.modo = 1;
    e.base = e.pasta = e.perfil = pasta;
    pcPublicar(e);
    arqLog = pasta + "/tavik.log";
    logAbrir(arqLog);
  }
  void TearDown() override { logFechar(); }

  // The lines logged since the last call, without their date and time.
  std::vector<std::string> linhasDoLog() {
    std::string tudo = apoio::lerTudo(arqLog);
    std::vector<std::string> r;
    size_t ini = lidos;
    // Skips the first 20 characters of each line, the date, time and space: a line from 0 with its
    // newline at 60 gives characters 20 to 59. Lines must therefore be at least 20 characters
    // long.
    for (size_t fim; (fim = tudo.find('\n', ini)) != std::string::npos; ini = fim + 1)
      r.push_back(tudo.substr(ini + 20, fim - ini - 20));
    // Moves the mark to the end of the file, so a call whose result is dropped discards the
    // earlier lines.
    lidos = tudo.size();
    return r;
  }
  // The notices' "conf" in file order, as python reads the file.
  std::vector<std::string> confsDoPython() {
    auto s = apoio::rodar({apoio::python3(), "-c",
                           "import json,sys\nfor a in json.load(open(sys.argv[1],encoding='utf-8')): print(a['conf'])",
                           arqScConflitos()});
    std::vector<std::string> r;
    size_t ini = 0;
    // Python's print ends each "conf" with a newline, so the last one is not lost by a loop that
    // stops at the last newline.
    for (size_t fim; (fim = s.texto.find('\n', ini)) != std::string::npos; ini = fim + 1)
      r.push_back(s.texto.substr(ini, fim - ini));
    return r;
  }

  std::string pasta, arqLog;
  size_t lidos = 0;
};

ScConflito conflito(const std::string& id, const std::string& valor, bool excluido = false) {
  return {.id = id, .campo = "obs", .valor = valor, .quando = "q", .venceu = "v", .de = "d", .excluido = excluido};
}

TEST_F(Avisos, AvisaUmaVezGuardandoOValorComoVeio) {
  std::lock_guard g(sincTrava);
  // The 1.50 and the raw non-ASCII character would expose a value parsed and written again, for
  // instance as 1.5; the search below wants the same bytes.
  const std::string valor = "{\"v\":1.50,\"s\":\"<x> \xE2\x80\xA8\"}";
  scAvisar("patients", "p1", {});
  EXPECT_FALSE(fs::exists(arqScConflitos()));
  scAvisar("patients", "p1", {conflito("cf-1", valor)});
  EXPECT_EQ(linhasDoLog(), std::vector<std::string>{"sincronização: 1 mudança(s) simultânea(s) na mesma parte de um "
                                                    "registro (patients); a versão que perdeu ficou guardada"});
  std::string arquivo = apoio::lerTudo(arqScConflitos());
  EXPECT_NE(arquivo.find("\"valor\":" + valor), std::string::npos) << arquivo;
  // The file holds values from records, so only its owner may read or write it.
  struct stat st{};
  ASSERT_EQ(::stat(arqScConflitos().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // a deletion loss carries no value; the one already there is neither added nor counted
  scAvisar("appts", "a1", {conflito("cf-1", "2"), conflito("cf-2", "3", true)});
  EXPECT_EQ(linhasDoLog(), std::vector<std::string>{"sincronização: um registro (appts) foi excluído em outro aparelho; "
                                                    "a mudança feita aqui sem ver a exclusão não foi aplicada"});
  // The repeated cf-1 came under another collection and record, yet was dropped: the conflict id
  // alone decides what is a duplicate.
  EXPECT_EQ(confsDoPython(), (std::vector<std::string>{"cf-1", "cf-2"}));

  auto nao = scConflitosNaoVistos();
  ASSERT_EQ(nao.size(), 2u);
  // The whole text is compared to show that "valor" is left out of the list. "em" changes with
  // each run, so it is taken from the result itself and checked as a date further down.
  EXPECT_EQ(nao[0].dump(), R"({"k":"patients","id":"p1","conf":"cf-1","campo":"obs","em":")" +
                               nao[0]["em"].get<std::string>() + R"("})");
  EXPECT_TRUE(nao[1]["excluido"].get<bool>());
  EXPECT_FALSE(nao[1].contains("valor"));
  EXPECT_TRUE(lerRFC3339(nao[0]["em"].get<std::string>()));

  scConflitosVistos();
  EXPECT_TRUE(scConflitosNaoVistos().empty());
  // Marking as seen rewrites the notice but must keep the losing value byte for byte.
  EXPECT_NE(apoio::lerTudo(arqScConflitos()).find("\"valor\":" + valor), std::string::npos);
  // seen, it is still there: not added again, nothing logged
  scAvisar("patients", "p1", {conflito("cf-1", valor)});
  EXPECT_EQ(confsDoPython(), (std::vector<std::string>{"cf-1", "cf-2"}));
  EXPECT_TRUE(scConflitosNaoVistos().empty());
  EXPECT_TRUE(linhasDoLog().empty());
}

// The file keeps at most 1000 notices. It starts with cf-0 to cf-999; of the four sent, cf-5 is
// already there, so 1003 would remain and cf-0, cf-1 and cf-2 go, leaving cf-3 first. The log
// counts the 3 added, not the 4 sent.
TEST_F(Avisos, MilAvisosETresNovosLargamOsTresMaisVelhos) {
  std::lock_guard g(sincTrava);
  std::string texto = "[";
  for (int i = 0; i < 1000; ++i)
    texto += std::string(i ? "," : "") + R"({"k":"patients","id":"p","conf":"cf-)" + std::to_string(i) +
             R"(","campo":"a","valor":1,"em":"x"})";
  apoio::escreverArquivo(arqScConflitos(), texto + "]");
  scAvisar("patients", "p", {conflito("cf-novo1", "1"), conflito("cf-5", "1"), conflito("cf-novo2", "1"),
                             conflito("cf-novo3", "1")});
  auto confs = confsDoPython();
  ASSERT_EQ(confs.size(), 1000u);
  EXPECT_EQ(confs.front(), "cf-3");
  EXPECT_EQ(std::vector<std::string>(confs.end() - 3, confs.end()),
            (std::vector<std::string>{"cf-novo1", "cf-novo2", "cf-novo3"}));
  EXPECT_EQ(linhasDoLog(), std::vector<std::string>{"sincronização: 3 mudança(s) simultânea(s) na mesma parte de um "
                                                    "registro (patients); a versão que perdeu ficou guardada"});
}

TEST_F(Avisos, VistosSemArquivoNaoCriaNemRegistra) {
  std::lock_guard g(sincTrava);
  scConflitosVistos();
  EXPECT_FALSE(fs::exists(arqScConflitos()));
  // Not even the folder is created when there is nothing to mark.
  EXPECT_FALSE(fs::exists(fs::path(arqScConflitos()).parent_path()));
  EXPECT_TRUE(linhasDoLog().empty());
  EXPECT_TRUE(scConflitosNaoVistos().empty());
}

// A file that does not parse is never overwritten, since it may still hold losing values; new
// notices go to a separate file beside it.
TEST_F(Avisos, ArquivoIlegivelFicaComoEstavaEOsNovosVaoAParte) {
  std::lock_guard g(sincTrava);
  apoio::escreverArquivo(arqScConflitos(), "{quebrado");
  scAvisar("patients", "p1", {conflito("cf-9", "[1.50]")});
  EXPECT_EQ(apoio::lerTudo(arqScConflitos()), "{quebrado");
  std::vector<std::string> aParte;
  for (const auto& e : fs::directory_iterator(fs::path(arqScConflitos()).parent_path()))
    if (e.path().filename().string().starts_with("sinc-conflitos-a-parte-")) aParte.push_back(e.path().string());
  ASSERT_EQ(aParte.size(), 1u);
  EXPECT_NE(apoio::lerTudo(aParte[0]).find(R"("conf":"cf-9")"), std::string::npos);
  EXPECT_NE(apoio::lerTudo(aParte[0]).find(R"("valor":[1.50])"), std::string::npos);
  // Drops the lines logged by scAvisar, so that the count below covers scConflitosVistos alone.
  linhasDoLog();

  scConflitosVistos();
  EXPECT_EQ(apoio::lerTudo(arqScConflitos()), "{quebrado");
  auto linhas = linhasDoLog();
  ASSERT_EQ(linhas.size(), 1u);
  // Only the two ends are compared, because the text in the parentheses is the reason for the
  // failure.
  EXPECT_TRUE(linhas[0].starts_with("sincronização: sinc-conflitos.json não abriu (")) << linhas[0];
  EXPECT_TRUE(linhas[0].ends_with("); ficou como estava")) << linhas[0];
  EXPECT_TRUE(scConflitosNaoVistos().empty());
}
}  // namespace
