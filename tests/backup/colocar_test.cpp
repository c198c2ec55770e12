// The placement of a staged version: what is set aside, what is never placed, the clinic data
// swapped here alone, the sensor folders and every notice, on real folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <nlohmann/json.hpp>

#include "backup/copia_nuvem_colocar.hpp"
#include "backup/copia_nuvem_raizes.hpp"
#include "backup/copia_nuvem_rotas.hpp"
#include "base/arquivo.hpp"
#include "data/dados.hpp"
#include "data/ganchos_dados.hpp"
#include "data/mudancas.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/backup/apoio_copia.hpp"

namespace fs = std::filesystem;
using apoio::escrever;
using apoio::lerTudo;

namespace {
const std::string msgCert =
    "Certificado digital: digite de novo a senha do certificado (em Configurações). O Windows protege essa senha só "
    "no computador antigo.";
const std::string msgZap =
    "WhatsApp: conecte de novo em Configurações → WhatsApp. O token fica protegido só no computador onde foi colado.";
// The values are picked to be told apart after the swap: a low rev and save time that must be
// replaced, and 70.50, whose final zero is lost if the number is parsed and written again.
const std::string docNuvem =
    R"({"formato":"tavik-dados","rev":7,"salvo_em":1,"dados":{"patients":{"p1":{"nome":"Ana","peso":70.50}}}})";

// Sets up both sides of a placement: the data folder of this computer and, inside it, the staging
// folder with one subfolder per root. Tests fill m only with what they need.
struct Colocar : testing::Test {
  std::string raiz = apoio::pastaTemporaria("colocar");
  std::string pasta = raiz + "/dados";
  std::string preparo = pasta + "/.restaurando-20261213T203912Z-0a1b2c3d";
  std::unique_ptr<Banco> banco;
  cnManifesto m;
  void SetUp() override {
    // Creating the staging folder also creates the data folder, which thus exists before Banco is
    // opened on it.
    fs::create_directories(preparo + "/tavik");
    banco = std::make_unique<Banco>(pasta);
  }
  void TearDown() override {
    // The hooks are global and the tests' lambdas refer to locals and to the fixture, so they must
    // be cleared before those are gone.
    gancho::soproCandidatas = nullptr;
    gancho::scLigada = nullptr;
    gancho::scDadosTrocadosSoAqui = nullptr;
    fs::remove_all(raiz);
  }
  // This helper and the next take the same relative name for the two sides, this computer and the
  // staged version, so a clash is made by calling both with one name.
  void aqui(const std::string& c, const std::string& b = "aqui") { escrever(pasta + "/" + c, b); }
  void naVersao(const std::string& c, const std::string& b = "nuvem") { escrever(preparo + "/tavik/" + c, b); }
  std::vector<std::string> colocar(bool todos = false) {
    auto r = cnColocarNoLugar(*banco, preparo, todos, m);
    EXPECT_TRUE(r) << (r ? "" : r.error().msg);
    // A failed placement yields an empty list, so tests that read the last notice check first that
    // there is one.
    return r.value_or(std::vector<std::string>{});
  }
  std::vector<std::string> aParte() {
    std::vector<std::string> r;
    for (auto& e : fs::directory_iterator(caminhoFs(pasta)))
      if (textoDoCaminho(e.path().filename()).starts_with("Antes da restauração ")) r.push_back(textoDoCaminho(e.path()));
    return r;
  }
};
}  // namespace

TEST_F(Colocar, CertificadosGuardadosAParteEAvisadosDuasVezes) {
  aqui("Assinatura/velho.pfx", "velho");
  aqui("nfse/nota.xml", "nota velha");
  aqui("Encaminhar/so-aqui.txt", "fica");
  naVersao("Assinatura/novo.pfx", "novo");
  naVersao("nfse/cert.pfx", "cert");
  auto avisos = colocar();
  // Both Assinatura and nfse bring a .pfx, and the notice is given once for each of these folders.
  EXPECT_EQ(std::count(avisos.begin(), avisos.end(), msgCert), 2);
  auto ap = aParte();
  // One folder holds what both replaced folders had, with their relative paths kept inside it.
  ASSERT_EQ(ap.size(), 1u);
  // The shape is, for example, "Antes da restauração 2026-12-13 20h39".
  EXPECT_TRUE(std::regex_match(textoDoCaminho(caminhoFs(ap[0]).filename()),
                               std::regex("Antes da restauração \\d{4}-\\d{2}-\\d{2} \\d{2}h\\d{2}")));
  EXPECT_EQ(lerTudo(ap[0] + "/Assinatura/velho.pfx"), "velho");
  EXPECT_EQ(lerTudo(ap[0] + "/nfse/nota.xml"), "nota velha");
  EXPECT_EQ(lerTudo(pasta + "/Assinatura/novo.pfx"), "novo");
  // The folder is swapped as a whole, not merged: the old file exists now only in the set-aside
  // folder.
  EXPECT_FALSE(fs::exists(pasta + "/Assinatura/velho.pfx"));
  EXPECT_EQ(lerTudo(pasta + "/Encaminhar/so-aqui.txt"), "fica") << "what the version lacks stays";
  // Position 0 means the notice starts with this text; the folder's date follows and is not
  // compared.
  EXPECT_EQ(avisos.back().find("O que já havia neste computador foi guardado na pasta \"Antes da restauração "), 0u);
  EXPECT_NE(std::find(avisos.begin(), avisos.end(),
                      "Esta versão da nuvem não tem os dados do Tavik (pacientes, agenda, financeiro): só os arquivos "
                      "vieram, e os dados deste computador ficaram como estavam. Para trazer os dados, escolha uma "
                      "versão mais antiga."),
            avisos.end());
}

TEST_F(Colocar, WhatsAppNuncaColocadoEAvisadoSoQuandoNaoHaAqui) {
  for (bool temAqui : {false, true}) {
    SCOPED_TRACE(temAqui);
    // Both rounds share one data folder, so the first must start without the file and the second
    // gets its own.
    fs::remove_all(pasta + "/whatsapp.json");
    if (temAqui) aqui("whatsapp.json", "{\"token\":\"daqui\"}");
    naVersao("whatsapp.json", "{\"token\":\"de la\"}");
    naVersao("Recebidos/a.pdf", "pdf");
    auto avisos = colocar();
    EXPECT_EQ(std::count(avisos.begin(), avisos.end(), msgZap), temAqui ? 0 : 1);
    // With no file here the expected text is "", and the "x" stands for a file that was placed
    // when it should not have been.
    EXPECT_EQ(temAqui ? lerTudo(pasta + "/whatsapp.json") : std::string(fs::exists(pasta + "/whatsapp.json") ? "x" : ""),
              temAqui ? "{\"token\":\"daqui\"}" : "");
  }
  // the first round placed "Recebidos" into an empty folder: only the second set one aside
  EXPECT_EQ(aParte().size(), 1u);
}

TEST_F(Colocar, SemNadaEmComumNaoCriaPastaAParteEContaOsQueFaltaram) {
  naVersao("Recebidos/a.pdf", "pdf");
  // The count in the notice covers the whole list whatever the root: two under tavik and one under
  // sopro make 3.
  m.faltaram = {"tavik/Tomografias/a", "tavik/Tomografias/b", "sopro/c"};
  auto avisos = colocar();
  EXPECT_TRUE(aParte().empty());
  ASSERT_FALSE(avisos.empty());
  EXPECT_EQ(avisos.back(),
            "Esta versão ficou incompleta quando foi feita: 3 arquivo(s) não entraram nela (estavam abertos em outro "
            "programa). Se faltar algum exame, escolha uma versão mais nova ou mais antiga.");
}

// The recorded sensor folder is used only when it is empty here and one where the program is
// looked for; otherwise the images go under the data folder, under the first free name.
TEST_F(Colocar, RadiografiasDoSensor) {
  const std::string candidata = raiz + "/SOPRO/Imagens";
  const std::string estranha = raiz + "/qualquer/pasta";
  const std::string daNuvem = pasta + "/Radiografias do sensor (da nuvem)";
  // A row gives the folder recorded in the manifest, the state of this computer and the folder
  // where the images must end up.
  struct Caso {
    std::string gravada;
    bool cheia;
    std::string outra;  // an existing folder under the fallback, or ""
    std::string alvo;
  } casos[] = {
      {candidata, false, "", candidata},
      {estranha, false, "", daNuvem + "/sopro"},
      {candidata, true, "", daNuvem + "/sopro"},
      {"relativa/pasta", false, "", daNuvem + "/sopro"},
      {candidata, true, "sopro", daNuvem + "/sopro 2"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.gravada + (c.cheia ? " cheia" : "") + " " + c.outra);
    // The rounds reuse the same paths, so files left by one would make the folder look full or the
    // name look taken in the next.
    fs::remove_all(raiz + "/SOPRO");
    fs::remove_all(daNuvem);
    if (c.cheia) escrever(candidata + "/ja.dcm", "ja");
    // With "sopro" taken under the fallback, the next free name is "sopro 2".
    if (!c.outra.empty()) escrever(daNuvem + "/" + c.outra + "/x", "x");
    escrever(preparo + "/sopro/P1/1.dcm", "imagem");
    // The candidate comes second and ends in a slash, unlike the recorded path, so the match must
    // look past the first entry and ignore the slash.
    gancho::soproCandidatas = [&] { return std::vector<std::string>{raiz + "/outra", candidata + "/"}; };
    m.raizes = {{"sopro", c.gravada}};
    auto avisos = colocar();
    EXPECT_EQ(lerTudo(c.alvo + "/P1/1.dcm"), "imagem");
    // The images are moved out of the staging folder, not left there as a second copy.
    EXPECT_FALSE(fs::exists(preparo + "/sopro"));
    ASSERT_FALSE(avisos.empty());
    if (c.alvo == candidata)
      EXPECT_EQ(avisos.back(), "As radiografias do SOPRO voltaram para " + candidata +
                                   ". Instale o SOPRO de novo neste computador apontando para essa pasta.");
    else
      EXPECT_EQ(apoio::nativo(avisos.back()),
                apoio::nativo("As radiografias do SOPRO foram para a pasta " + c.alvo +
                              ". Para o Tavik mostrá-las, escolha essa pasta em Configurações → Radiografias do "
                              "SOPRO (ou copie-as para a pasta do SOPRO)."));
    if (c.cheia) EXPECT_EQ(lerTudo(candidata + "/ja.dcm"), "ja");
  }
}

TEST_F(Colocar, DadosTrocadosSoAquiComCopiaDeAntes) {
  {
    std::lock_guard g(banco->trava);
    ASSERT_TRUE(bancoCarregar(*banco));
  }
  aqui("dados.json", R"({"formato":"tavik-dados","rev":40,"dados":{"patients":{"p9":{"nome":"Bia"}}}})");
  {
    std::lock_guard g(banco->trava);
    // The file was changed behind Banco's back after the first load; clearing the flag makes the
    // next load read it again.
    banco->carregado = false;
    ASSERT_TRUE(bancoCarregar(*banco));
  }
  // The new rev must pass this one. The file here carries 40 and the version 7, so keeping the
  // version's own number would go backwards.
  const int64_t antes = banco->rev;
  int trocados = 0;
  // Counts the calls and reports success; one swap must give exactly one call.
  gancho::scDadosTrocadosSoAqui = [&]() -> Resultado<void> {
    ++trocados;
    return {};
  };
  naVersao("dados.json", docNuvem);
  colocar();
  EXPECT_EQ(trocados, 1);
  auto doc = nlohmann::json::parse(lerTudo(pasta + "/dados.json"));
  // The version's save time is 1, so a larger value shows that the swap stamped its own.
  EXPECT_GT(doc["salvo_em"].get<int64_t>(), 1);
  EXPECT_GT(doc["rev"].get<int64_t>(), antes);
  // Searched in the raw text, because the parsed document would give 70.5 for either spelling.
  EXPECT_NE(lerTudo(pasta + "/dados.json").find(R"("peso":70.50)"), std::string::npos) << "literals kept";
  EXPECT_TRUE(mudancasDesde(*banco, antes).tudo) << "a page polling from before reloads";
  int copias = 0;
  for (auto& e : fs::directory_iterator(pasta))
    if (e.path().filename().string().starts_with("dados-antes-")) ++copias;
  // The data replaced by the swap is kept in one file beside the new one.
  EXPECT_EQ(copias, 1);

  // sync turned on meanwhile: refused for this computer alone, taken by sync for everyone
  gancho::scLigada = [] { return true; };
  auto r = cnTrocarDados(*banco, docNuvem, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, msgSincLigouNoMeio);
  // Sync is still on here, yet the error is about the document: its format is checked before the
  // sync state.
  EXPECT_EQ(cnTrocarDados(*banco, "{\"formato\":\"outro\"}", false).error().msg, "os dados do Tavik vieram estragados");
}

TEST_F(Colocar, MoverOuCopiarCopiaComDataQuandoNaoRenomeia) {
  escrever(raiz + "/de/sub/a.bin", std::string(3 << 20, 'a'));
  escrever(raiz + "/de/b.txt", "b");
  // The first entry is the access time and the second the modification time. The nanoseconds
  // matter: with a step of 100, for example, 123456789 must come back as 123456700.
  struct timespec t[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (raiz + "/de/sub/a.bin").c_str(), t, 0), 0);
  // a non-empty target makes the rename fail, as another volume would
  escrever(raiz + "/para/outro.txt", "o");
  ASSERT_TRUE(moverOuCopiar(raiz + "/de", raiz + "/para"));
  // The source goes away after the copy too, so the caller sees the same result as with a rename.
  EXPECT_FALSE(fs::exists(raiz + "/de"));
  EXPECT_EQ(lerTudo(raiz + "/para/sub/a.bin"), std::string(3 << 20, 'a'));
  EXPECT_EQ(lerTudo(raiz + "/para/b.txt"), "b");
  // to the finest step the file system keeps
  EXPECT_EQ(apoio::modificadoNsDe(raiz + "/para/sub/a.bin"),
            1700000000123456789 - 1700000000123456789 % apoio::passoModificadoNs);

  // A folder that does not exist counts as empty, so callers need not create it before asking.
  EXPECT_TRUE(vaziaOuAusente(raiz + "/nada"));
  fs::create_directories(raiz + "/vazia");
  EXPECT_TRUE(vaziaOuAusente(raiz + "/vazia"));
  EXPECT_FALSE(vaziaOuAusente(raiz + "/para"));
  EXPECT_FALSE(vaziaOuAusente(raiz + "/para/b.txt")) << "a file is not an empty folder";
}

TEST_F(Colocar, MoverOuCopiarCopiaSoParaODono) {
  escrever(raiz + "/de/a.bin", "a");
  ::chmod((raiz + "/de/a.bin").c_str(), 0644);
  // The non-empty target forces the copy again; a plain rename would carry the 0644 along and the
  // mode could not be tested.
  escrever(raiz + "/para/outro.txt", "o");
  ASSERT_TRUE(moverOuCopiar(raiz + "/de", raiz + "/para"));
  struct stat st {};
  ASSERT_EQ(::stat((raiz + "/para/a.bin").c_str(), &st), 0);
  // The copy gets 0600 and does not take over the wider mode of its source.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
