/*
 * Checks how the account state turns into folders, ids, headers and page fields. Many tests
 * publish a PcEstado with pcPublicar and then call functions that read this process-wide state, so
 * each of them must publish its own first. The others pass a base path directly and look at the
 * files: the ".conta" marker that ties a folder to an account, and the items that count as the
 * clinic's data.
 */
#include "data/pasta_conta.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "plataforma/sistema.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/data/apoio_dados.hpp"

namespace fs = std::filesystem;

namespace {
// The first 8 hexadecimal digits of SHA-256, from openssl itself.
std::string resumoOpenssl(const std::string& texto) { return apoio::sha256DoOpenssl(texto).substr(0, 8); }

// Builds a state by mode: 1 works in the base folder, 2 in the account's folder, 3 in "(sem
// conta)". In mode 2 the profile gets a path of its own, so a test can tell pastaPerfil from
// pastaDados: for "/b" and "abc" they are "/b/perfis" and "/b/Contas/abc".
PcEstado estado(pcModo modo, const std::string& base, const std::string& conta = "") {
  PcEstado e;
  e.modo = modo;
  e.base = base;
  e.conta = conta;
  e.pasta = modo == 2 ? base + "/Contas/" + conta : modo == 3 ? base + "/Contas/(sem conta)" : base;
  e.perfil = modo == 2 ? base + "/perfis" : e.pasta;
  return e;
}

int modo(const std::string& caminho) {
  // Zeroed first, so a failed stat gives mode 0 and the comparison with the expected permissions
  // fails.
  struct stat st {};
  ::stat(caminho.c_str(), &st);
  return st.st_mode & 0777;
}
}  // namespace

TEST(PastaConta, AntesDaDecisaoTudoEhAPastaBaseDoSistema) {
  pcPublicar(PcEstado{});
  EXPECT_EQ(pastaDados(), pastaBaseSistema());
  EXPECT_EQ(pastaBase(), pastaBaseSistema());
  EXPECT_EQ(pastaPerfil(), pastaBaseSistema());
  EXPECT_EQ(idDaPasta(), "");
  EXPECT_FALSE(contaPorteiro());
  // With nothing decided there is no account to compare with, so any id matches.
  EXPECT_TRUE(contaConfereComPasta("qualquer"));
  EXPECT_EQ(pcSubpastaDocs(), "");
}

TEST(PastaConta, FuncoesDeCadaModo) {
  // The last two columns give the account match: mode 1 accepts any id, mode 2 only the open
  // account's, mode 3 none.
  struct {
    pcModo modo;
    std::string id, perfil;
    bool porteiro, aberta, conferePropria, confereOutra;
  } casos[] = {
      {1, "", "/b", false, true, true, true},
      {2, "abc", "/b/perfis", false, true, true, false},
      {3, "-", "/b/Contas/(sem conta)", true, false, false, false},
  };
  for (auto& c : casos) {
    pcPublicar(estado(c.modo, "/b", c.modo == 3 ? "" : "abc"));
    EXPECT_EQ(idDaPasta(), c.id) << c.modo;
    EXPECT_EQ(pastaPerfil(), c.perfil) << c.modo;
    EXPECT_EQ(contaPorteiro(), c.porteiro) << c.modo;
    EXPECT_EQ(contaPastaAberta(), c.aberta) << c.modo;
    EXPECT_EQ(contaConfereComPasta("abc"), c.conferePropria) << c.modo;
    EXPECT_EQ(contaConfereComPasta("xyz"), c.confereOutra) << c.modo;
    EXPECT_FALSE(c.modo == 2 && contaConfereComPasta("")) << "an empty id never matches an open account";
  }
}

TEST(PastaConta, MarcadorDeOutraContaLevaAPastaComResumo) {
  auto base = apoio::pastaTemporaria("contas");
  std::string plana = base + "/Contas/abc";
  EXPECT_EQ(pcPastaDaConta(base, "abc"), plana) << "no marker yet";

  // Spaces and line ends around the marker are ignored, but the rest must match exactly: "Abc"
  // differs by case and "abcd" by length, so both belong to another account.
  struct {
    std::string marcador;
    bool outra;
  } casos[] = {{"abc", false}, {"abc\n", false}, {"  abc \r\n", false}, {"Abc", true}, {"abcd", true}};
  for (auto& c : casos) {
    apoio::escreverArquivo(plana + "/.conta", c.marcador);
    EXPECT_EQ(pcPastaDaConta(base, "abc"), c.outra ? plana + "-" + resumoOpenssl("abc") : plana) << c.marcador;
  }
  // a marker that cannot be read keeps the plain folder
  fs::remove(plana + "/.conta");
  // A directory in the marker's place makes the read fail.
  fs::create_directories(plana + "/.conta");
  EXPECT_EQ(pcPastaDaConta(base, "abc"), plana);
}

TEST(PastaConta, MarcarCriaUmaVezENuncaReescreve) {
  auto base = apoio::pastaTemporaria("contas");
  std::string pasta = base + "/Contas/conta_1/sub";
  // Missing parent folders are created along the way. The later call with "outra" also reports
  // success but leaves the first id in place, so success doesn't prove that the marker names the
  // id passed in.
  ASSERT_TRUE(pcMarcar(pasta, "conta_1"));
  EXPECT_EQ(apoio::lerTudo(pasta + "/.conta"), "conta_1");
  EXPECT_EQ(modo(pasta + "/.conta"), 0600);
  EXPECT_EQ(modo(pasta), 0700);
  EXPECT_TRUE(pcMarcar(pasta, "outra"));
  EXPECT_EQ(apoio::lerTudo(pasta + "/.conta"), "conta_1");
}

TEST(PastaConta, ContaIdSoComOPadrao) {
  // Accepted ids have 1 to 64 letters, digits, "_" or "-"; 64 and 65 characters test the limit.
  // The id becomes a folder name, so "../x" must fail, and "(sem conta)" must not clash with the
  // folder used without an account.
  for (std::string bom : {std::string("a"), std::string("A-z_09"), std::string(64, 'x')})
    EXPECT_TRUE(contaIdValido(bom)) << bom;
  for (std::string ruim : {std::string(), std::string("a b"), std::string("../x"), std::string("(sem conta)"),
                           std::string(65, 'x'), std::string("ç")})
    EXPECT_FALSE(contaIdValido(ruim)) << ruim;
}

TEST(PastaConta, OutrasContasContaSoPastasComDados) {
  auto base = apoio::pastaTemporaria("contas");
  std::string contas = base + "/Contas/";
  // None of these items counts as data, so "vazia" is not counted as an account with data.
  for (auto n : {".conta", "sessao.chave", "Nuvem/sinc.json", "perfil-1/x", "Perfil-Edge/y"})
    apoio::escreverArquivo(contas + "vazia/" + n, "x");
  apoio::escreverArquivo(contas + "cheia/dados.json", "{}");
  apoio::escreverArquivo(contas + "aberta/dados.json", "{}");
  apoio::escreverArquivo(contas + "(sem conta)/dados.json", "{}");
  apoio::escreverArquivo(contas + "arquivo-solto", "x");

  pcPublicar(estado(2, base, "aberta"));
  // Only "cheia" counts: "vazia" has no data, "aberta" is the open account, "(sem conta)" belongs
  // to none, and "arquivo-solto" is not a folder.
  EXPECT_EQ(pcOutrasContas(), 1);
  pcPublicar(estado(1, base));
  EXPECT_EQ(pcOutrasContas(), 0) << "only with accounts";
}

TEST(PastaConta, ItensDaClinicaENaoCriticos) {
  auto base = apoio::pastaTemporaria("base");
  for (auto n : {"dados.json", "Conta/x", "CONTAS/y", "tavik.log", "Atualizacao/z", "perfil-1/a", "Fotos/b",
                 "consultorio-proprio", "b.txt"})
    apoio::escreverArquivo(base + "/" + n, "x");
  // "Conta" and "CONTAS" are skipped whatever their case, as are the log, the update folder and
  // "consultorio-proprio". The order is by byte, which puts the capital F of "Fotos" first.
  EXPECT_EQ(pcItensDaClinica(base), (std::vector<std::string>{"Fotos", "b.txt", "dados.json", "perfil-1"}));
  EXPECT_TRUE(pcNaoCritico("Perfil-Edge"));
  // The prefix alone is enough, in any case, but it must stand at the start and include the
  // hyphen.
  EXPECT_TRUE(pcNaoCritico("perfil-"));
  EXPECT_FALSE(pcNaoCritico("perfil"));
  EXPECT_FALSE(pcNaoCritico("meu-perfil-1"));
}

TEST(PastaConta, SubpastaDosDocumentos) {
  auto base = apoio::pastaTemporaria("base");
  pcPublicar(estado(2, base, "abc"));
  EXPECT_EQ(pcSubpastaDocs(), "Contas/abc");
  // the account's data stayed in the base folder: still named after the account's folder
  PcEstado e = estado(2, base, "abc");
  e.pasta = base;
  // The marker differs from "abc" by case, so the plain folder belongs to another account and the
  // name takes the digest suffix, even though the data lies in the base folder.
  apoio::escreverArquivo(base + "/Contas/abc/.conta", "ABC");
  pcPublicar(e);
  EXPECT_EQ(pcSubpastaDocs(), "Contas/abc-" + resumoOpenssl("abc"));
  pcPublicar(estado(3, base));
  EXPECT_EQ(pcSubpastaDocs(), "Contas/(sem conta)");
  pcPublicar(estado(1, base));
  EXPECT_EQ(pcSubpastaDocs(), "");
}

TEST(PastaConta, CabecalhosDaPasta) {
  struct {
    pcModo modo;
    bool legado;
    // The legacy header needs both mode 2 and the flag: modes 1 and 3 have the flag set here and
    // still send none.
    std::string pasta, legadoCab;
  } casos[] = {{1, true, "", ""}, {2, false, "abc", ""}, {2, true, "abc", "1"}, {3, true, "-", ""}};
  for (auto& c : casos) {
    PcEstado e = estado(c.modo, "/b", c.modo == 2 ? "abc" : "");
    e.legado = c.legado;
    pcPublicar(e);
    httplib::Response r;
    pcCabecalhos(r);
    EXPECT_EQ(r.get_header_value("X-Tavik-Pasta"), c.pasta) << c.modo;
    EXPECT_EQ(r.get_header_value("X-Tavik-Legado"), c.legadoCab) << c.modo;
  }
}

TEST(PastaConta, EstadoDaPaginaESaidaDaConta) {
  auto base = apoio::pastaTemporaria("base");
  PcEstado e = estado(3, base, "abc");
  e.motivo = "pergunta";
  e.pergunta = 12;
  e.oQue = "dados antigos";
  e.semDono = 12;
  pcPublicar(e);

  // The caller says the page is released; the pending question must turn that to false and add the
  // reason. Comparing the whole object also catches stray keys.
  nlohmann::json r = {{"liberado", true}};
  pcEstadoPagina(r, "abc");
  EXPECT_EQ(r, (nlohmann::json{{"pasta", "-"}, {"dadosDaConta", false}, {"outrasContas", 0}, {"semDono", 12},
                               {"liberado", false}, {"motivo", "pergunta"}, {"pergunta", 12},
                               {"perguntaOQue", "dados antigos"}}));
  // Without a "liberado" key there is no release to withdraw, so no reason is added.
  nlohmann::json semLiberado;
  pcEstadoPagina(semLiberado, "abc");
  EXPECT_FALSE(semLiberado.contains("motivo"));

  // Leaving clears the pending question as well, so the page goes back to asking for a sign-in.
  contaPastaSaiu();
  nlohmann::json depois = {{"liberado", true}};
  pcEstadoPagina(depois, "abc");
  EXPECT_EQ(depois["motivo"], "entrar");
  EXPECT_EQ(pcEstadoCopia().pergunta, 0);

  pcPublicar(estado(2, base, "abc"));
  nlohmann::json outra = {{"liberado", true}};
  // "xyz" is signed in while the folder of "abc" is open: the page stays blocked until the
  // restart, and the open data is not reported as this account's.
  pcEstadoPagina(outra, "xyz");
  EXPECT_EQ(outra["motivo"], "reiniciando");
  EXPECT_EQ(outra["dadosDaConta"], false);
  nlohmann::json propria = {{"liberado", true}};
  pcEstadoPagina(propria, "abc");
  EXPECT_EQ(propria["liberado"], true);
  EXPECT_EQ(propria["dadosDaConta"], true);
}
