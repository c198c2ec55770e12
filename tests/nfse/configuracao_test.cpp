/*
 * Checks the path of the clinic's settings from the JSON file, through cfgArqDeJSON or lerCfgArq,
 * to the normalised form that normalizarNFSe returns or the one message listing its problems. It
 * also covers writing with the password sealed, the match between certificate and clinic, and the
 * import from an older folder. The fixtures set environment variables first, because folders and
 * keys are looked up through them; Importacao also publishes an account state shared by the
 * process and puts the former one back at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/arquivo.hpp"
#include "base/json.hpp"
#include "data/pasta_conta.hpp"
#include "nfse/configuracao.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/nfse/apoio_cert_nfse.hpp"
#include "tests/nfse/apoio_nfse.hpp"

namespace fs = std::filesystem;
using apoio_nfse::arquivoCompleto;

namespace {

// A user of its own (the key of the sealed secrets) and an NFS-e folder of its own.
class Configuracao : public testing::Test {
 protected:
  // HOME is moved too because the import searches for .tavik-nfse there; with TAVIK_NFSE_DIR set
  // no import is tried at all.
  void SetUp() override {
    raiz = apoio::pastaTemporaria("nfse-cfg");
    vars.definir("XDG_CONFIG_HOME", raiz + "/config");
    vars.definir("HOME", raiz + "/casa");
    vars.definir("TAVIK_NFSE_DIR", raiz + "/nfse");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }
  std::string raiz;
  apoio::Variaveis vars;
};

// Keeps only the permission bits; -1 stands for a missing path and so differs from the modes
// expected below.
int modo(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

std::string erroDe(const nfseCfgArq& a) {
  auto r = normalizarNFSe(a);
  return r ? "" : r.error().msg;
}

}  // namespace

// An empty object is read without error; the gaps are found by normalizarNFSe, which gathers them
// into one message in a fixed order. ambiente is not among them, so it may be left out.
TEST_F(Configuracao, ObjetoVazioListaTudoEmOrdem) {
  auto a = cfgArqDeJSON("{}");
  ASSERT_TRUE(a);
  EXPECT_EQ(erroDe(*a),
            "Configuração da nota fiscal incompleta: certificado A1 não instalado (nem escolhido um certificado do "
            "Windows); CNPJ da clínica não informado; informe o código IBGE do município da clínica (7 dígitos); "
            "percentual aproximado de tributos do Simples não informado (peça ao seu contador).");
}

// Each case spoils one field of a complete configuration and the whole message is compared, so a
// second problem reported by mistake would fail as well.
TEST_F(Configuracao, ProblemasUmAUm) {
  struct Caso {
    const char* nome;
    std::function<void(nfseCfgArq&)> mudar;
    std::string problema;
  } casos[] = {
      {"ambiente acentuado", [](nfseCfgArq& a) { a.ambiente = "homologação"; }, "ambiente deve ser homologação ou produção"},
      {"url http", [](nfseCfgArq& a) { a.urls["homologacao"].sefin = "http://127.0.0.1:1/SefinNacional"; },
       "o endereço da Sefin e do ADN deve começar com https://"},
      {"adn vazio", [](nfseCfgArq& a) { a.urls["homologacao"].adn = ""; },
       "o endereço da Sefin e do ADN deve começar com https://"},
      {"cnpj curto", [](nfseCfgArq& a) { a.prestador.cnpj = "11.222.333/0001-8"; }, "o CNPJ deve ter 14 dígitos"},
      {"cpf curto", [](nfseCfgArq& a) { a.prestador.cnpj = ""; a.prestador.cpf = "123"; }, "o CPF deve ter 11 dígitos"},
      {"município", [](nfseCfgArq& a) { a.prestador.codigoMunicipio = "355030"; },
       "o código do município (IBGE) deve ter 7 dígitos"},
      {"simples 4", [](nfseCfgArq& a) { a.tributacao.opcaoSimples = 4; }, "opção do Simples deve ser 1, 2 ou 3"},
      {"serviço", [](nfseCfgArq& a) { a.tributacao.codigoServico = "0412"; }, "o código do serviço deve ter 6 dígitos"},
      {"municipal", [](nfseCfgArq& a) { a.tributacao.codigoMunicipal = "01"; },
       "o código municipal do serviço deve ter 3 dígitos (veja numa nota emitida pelo Emissor Nacional)"},
      {"perfil", [](nfseCfgArq& a) { a.assinatura = "sha512"; }, "assinatura deve ser 1.01-sha256 ou 1.00-sha1"},
      {"série 0", [](nfseCfgArq& a) { a.dps.serie = "0"; }, "a série da DPS deve estar entre 1 e 49999"},
      {"série 50000", [](nfseCfgArq& a) { a.dps.serie = "50000"; }, "a série da DPS deve estar entre 1 e 49999"},
      {"série enorme", [](nfseCfgArq& a) { a.dps.serie = "99999999999999999999999"; },
       "a série da DPS deve estar entre 1 e 49999"},
      {"senha guardada ruim", [](nfseCfgArq& a) { a.certificado.senhaCifrada = "dpapi:bGl4bw=="; },
       "não consegui abrir a senha guardada do certificado; instale o certificado de novo"},
  };
  for (auto& c : casos) {
    nfseCfgArq a = arquivoCompleto();
    c.mudar(a);
    EXPECT_EQ(erroDe(a), "Configuração da nota fiscal incompleta: " + c.problema + ".") << c.nome;
  }
}

TEST_F(Configuracao, PadroesENormalizacao) {
  nfseCfgArq a = arquivoCompleto();
  // A bare file name is taken as lying in the NFS-e folder.
  a.certificado.arquivo = "certificado.pfx";
  a.tributacao.codigoServico = "04.12.01";
  a.tributacao.codigoNBS = "1.2301.23.00";
  // Leading zeros survive: the series is checked as a number between 1 and 49999 but kept as
  // written.
  a.dps.serie = "00012";
  // This and the retention below fall back to 1 when negative, without an error, unlike a series
  // of 0, which is refused.
  a.dps.numeroInicial = -5;
  a.tributacao.retencaoISS = -2;
  auto c = normalizarNFSe(a);
  ASSERT_TRUE(c) << c.error().msg;
  EXPECT_EQ(c->ambiente, "homologacao");
  EXPECT_EQ(c->tpAmb, 2);
  EXPECT_EQ(c->sefin, "https://sefin.producaorestrita.nfse.gov.br/SefinNacional");
  EXPECT_EQ(apoio::nativo(c->arqCert), apoio::nativo(raiz + "/nfse/certificado.pfx"));
  EXPECT_EQ(c->cnpj, "11222333000181");
  EXPECT_EQ(c->im, "12345");
  EXPECT_EQ(c->fone, "1133334444");
  EXPECT_EQ(c->opSimpNac, 3);
  EXPECT_EQ(c->regApTribSN, 1);
  EXPECT_EQ(c->regEspTrib, 0);
  EXPECT_EQ(c->cTribNac, "041201");
  EXPECT_EQ(c->cNBS, "123012300");
  EXPECT_EQ(c->tpRetISSQN, 1);
  // The chosen profile brings the version and both algorithms with it, so these must change
  // together.
  EXPECT_EQ(c->perfil, "1.01-sha256");
  EXPECT_EQ(c->versao, "1.01");
  EXPECT_EQ(c->algAssin, nfseXML::rsaSha256);
  EXPECT_EQ(c->algHash, nfseXML::sha256);
  EXPECT_FALSE(c->sha1);
  EXPECT_EQ(c->serie, "00012");
  EXPECT_EQ(c->numeroInicial, 1);
  EXPECT_EQ(c->timeout, std::chrono::seconds(60));

  a = arquivoCompleto();
  a.ambiente = "producao";
  a.tributacao.opcaoSimples = 1;  // no percentage needed, no apportionment regime
  a.tributacao.percentualTributosSN.reset();
  // Text with no digits at all counts as not given: the service code returns to 041201, the NBS
  // code to empty and the series to 1. A wrong number of digits, such as 0412, is an error
  // instead.
  a.tributacao.codigoServico = "sem dígitos";
  a.tributacao.codigoNBS = "nenhum";
  a.tributacao.retencaoISS = 2;
  a.tributacao.regimeEspecial = 0;
  a.dps.serie = "abc";
  a.dps.numeroInicial = 40;
  a.assinatura = "1.00-sha1";
  a.timeoutSegundos = 5;
  a.urls["producao"].sefin = "https://127.0.0.1:9/SefinNacional";
  a.urls["homologacao"].sefin = "http://ignorado";  // another environment's entry is not looked at
  c = normalizarNFSe(a);
  ASSERT_TRUE(c) << c.error().msg;
  EXPECT_EQ(c->tpAmb, 1);
  EXPECT_EQ(c->sefin, "https://127.0.0.1:9/SefinNacional");
  EXPECT_EQ(c->adn, "https://adn.nfse.gov.br");
  EXPECT_EQ(c->regApTribSN, 0);
  EXPECT_EQ(c->cTribNac, "041201");
  EXPECT_EQ(c->cNBS, "");
  EXPECT_EQ(c->tpRetISSQN, 2);
  EXPECT_EQ(c->serie, "1");
  EXPECT_EQ(c->numeroInicial, 40);
  EXPECT_EQ(c->versao, "1.00");
  EXPECT_EQ(c->algAssin, nfseXML::rsaSha1);
  EXPECT_EQ(c->algHash, nfseXML::sha1);
  EXPECT_TRUE(c->sha1);
  EXPECT_EQ(c->timeout, std::chrono::seconds(5));

  // a device certificate: no file, no password needed
  a = arquivoCompleto();
  a.certificado = {};
  // The same kind of unreadable value stops a file certificate in ProblemasUmAUm; with a device
  // certificate it must not matter.
  a.certificado.senhaCifrada = "dpapi:lixo";
  a.certificado.windows = certRef{"AB", "CD", "", "", "", "", "", ""};
  c = normalizarNFSe(a);
  ASSERT_TRUE(c) << c.error().msg;
  EXPECT_EQ(c->arqCert, "");
  ASSERT_TRUE(c->certWin);
  EXPECT_EQ(c->certWin->sha1, "AB");
}

TEST_F(Configuracao, LerEGravar) {
  auto r = lerCfgArq();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().msg.starts_with("A nota fiscal ainda não está configurada: em Configurações → Nota fiscal"));

  nfseCfgArq a = arquivoCompleto();
  // Clear in memory, sealed on disk: gravarCfgArq puts it in senhaCifrada and normalizarNFSe opens
  // it again, so senha is empty after a read but the normalised form has it.
  a.certificado.senha = "minha senha";
  a.tributacao.regimeEspecial = 0;  // absent differs from 0
  a.urls["producao"].adn = "https://adn.exemplo";
  ASSERT_TRUE(gravarCfgArq(a));
  // Folder and file are open to their owner alone, since the file holds the sealed password.
  EXPECT_EQ(modo(raiz + "/nfse"), 0700);
  EXPECT_EQ(modo(arqConfigNFSe()), 0600);
  std::string texto = *lerArquivo(arqConfigNFSe());
  EXPECT_EQ(texto.find("minha senha"), std::string::npos);
  // The file is indented by two spaces with arquivo first, so it stays readable for editing by
  // hand.
  EXPECT_NE(texto.find("\n  \"certificado\": {\n    \"arquivo\""), std::string::npos) << texto;
  auto j = *jsonDecodificar(texto);
  EXPECT_FALSE(j["certificado"].contains("senha"));
  EXPECT_EQ(j["tributacao"]["regimeEspecial"], 0);
  // Options not set are left out of the file, so that reading gives back unset and normalisation
  // can apply its defaults; 0 is written because it is a choice of its own.
  EXPECT_FALSE(j["tributacao"].contains("regimeApuracaoSN"));
  EXPECT_FALSE(j["dps"].contains("serie"));
  EXPECT_FALSE(j.contains("timeoutSegundos"));
  EXPECT_EQ(j["prestador"]["cnpj"], "11.222.333/0001-81");
  EXPECT_FALSE(j["prestador"].contains("cpf"));

  auto lido = lerCfgArq();
  ASSERT_TRUE(lido) << lido.error().msg;
  EXPECT_EQ(lido->certificado.senha, "");
  EXPECT_EQ(*abrirSegredo(lido->certificado.senhaCifrada), "minha senha");
  EXPECT_EQ(lido->tributacao.regimeEspecial, 0);
  EXPECT_FALSE(lido->tributacao.opcaoSimples);
  EXPECT_EQ(*lido->urls["producao"].adn, "https://adn.exemplo");
  EXPECT_FALSE(lido->urls["producao"].sefin);
  auto c = normalizarNFSe(*lido);
  ASSERT_TRUE(c) << c.error().msg;
  EXPECT_EQ(c->senha, "minha senha");

  // a hand-written clear password is still read
  ASSERT_TRUE(escreverAtomico(arqConfigNFSe(), R"({"certificado": {"arquivo": "x.pfx", "senha": "clara"}})"));
  EXPECT_EQ(lerCfgArq()->certificado.senha, "clara");

  // In turn: cut off JSON, a string where a number is wanted, and an array and a number where
  // objects are wanted. None is quietly replaced by defaults.
  for (const char* ruim : {"{", R"({"tributacao": {"opcaoSimples": "3"}})", "[]", R"({"prestador": 3})"}) {
    ASSERT_TRUE(escreverAtomico(arqConfigNFSe(), ruim));
    auto e = lerCfgArq();
    ASSERT_FALSE(e) << ruim;
    EXPECT_TRUE(e.error().msg.starts_with("configuração da nota fiscal inválida: ")) << e.error().msg;
  }
}

TEST_F(Configuracao, SelarFalhaNaoMudaOArquivo) {
  nfseCfgArq a = arquivoCompleto();
  ASSERT_TRUE(gravarCfgArq(a));
  std::string antes = *lerArquivo(arqConfigNFSe());
  // the key of the sealed secrets cannot be made: its folder is a file
  fs::create_directories(raiz + "/config2");
  apoio_cert_nfse::gravar(raiz + "/config2/tavik", "não é pasta");
  vars.definir("XDG_CONFIG_HOME", raiz + "/config2");
  a.certificado.senha = "nova";
  EXPECT_FALSE(gravarCfgArq(a));
  // Sealing has to come before the write: a failure must leave the former settings byte for byte.
  EXPECT_EQ(*lerArquivo(arqConfigNFSe()), antes);
}

// nullopt means the certificate fits. A CNPJ is compared by its first 8 digits, so 11222333000262
// fits 11222333000181 while 99222333000181 does not; certificates of the other document type, or
// with none, are refused with a message for the user.
TEST_F(Configuracao, CertificadoDaClinica) {
  nfseCfg cnpj = apoio_nfse::cfg();
  nfseCfgArq a = arquivoCompleto();
  a.prestador.cnpj = "";
  a.prestador.cpf = "52998224725";
  nfseCfg cpf = apoio_nfse::cfg(a);
  struct Caso {
    const nfseCfg* cfg;
    std::string tipo, num;
    std::optional<std::string> msg;
  } casos[] = {
      {&cnpj, "CNPJ", "11222333000181", std::nullopt},
      {&cnpj, "CNPJ", "11222333000262", std::nullopt},  // another branch of the company
      {&cnpj, "CPF", "52998224725",
       "Este certificado é do CPF 529.982.247-25, diferente do CNPJ da clínica na nota fiscal (11.222.333/0001-81). "
       "Use o certificado da clínica ou corrija o CNPJ em Configurações → Nota fiscal."},
      {&cnpj, "CNPJ", "99222333000181",
       "Este certificado é do CNPJ 99.222.333/0001-81, diferente do CNPJ da clínica na nota fiscal "
       "(11.222.333/0001-81). Use o certificado da clínica ou corrija o CNPJ em Configurações → Nota fiscal."},
      {&cnpj, "", "", "Não consegui ler o CNPJ (ou o CPF) deste certificado; ele não serve para a nota fiscal da clínica."},
      {&cpf, "CPF", "52998224725", std::nullopt},
      {&cpf, "CNPJ", "11222333000181",
       "Este certificado é do CNPJ 11.222.333/0001-81, diferente do CPF da clínica na nota fiscal (529.982.247-25). "
       "Use o certificado da clínica ou corrija o CNPJ em Configurações → Nota fiscal."},
  };
  for (auto& c : casos) EXPECT_EQ(nfseCertDaClinica(*c.cfg, c.tipo, c.num), c.msg) << c.tipo << c.num;
}

namespace {

// The older bridge's folder in the test's home, and an account folder opened for the program.
class Importacao : public Configuracao {
 protected:
  // The base runs first, because it sets the variable removed here. The old folder must be
  // complete before a test calls lerCfgArq, as that call does the import.
  void SetUp() override {
    Configuracao::SetUp();
    vars.tirar("TAVIK_NFSE_DIR");
    velha = raiz + "/casa/.tavik-nfse";
    fs::create_directories(velha);
    apoio_cert_nfse::gravar(velha + "/config.json",
                            R"({"ambiente": "producao", "certificado": {"arquivo": "meu.pfx", "senha": "segredo"},
                                "prestador": {"cnpj": "11222333000181"}})");
    apoio_cert_nfse::gravar(velha + "/meu.pfx", *lerArquivo(apoio_cert_nfse::pasta() + "/a1.pfx"));
    apoio_cert_nfse::gravar(velha + "/estado-producao.json", R"({"notas": []})");
    abrirConta("c1");
  }
  // The account state belongs to the process, so it goes back before the folders it points to are
  // removed.
  void TearDown() override {
    pcPublicar(antes);
    Configuracao::TearDown();
  }
  void abrirConta(const std::string& conta) {
    PcEstado e;
    e.modo = 2;
    e.base = raiz + "/base";
    e.conta = conta;
    e.pasta = raiz + "/base/Contas/" + conta;
    fs::create_directories(e.pasta);
    pcPublicar(e);
  }
  std::string velha;
  // Copied while the fixture is built, before SetUp publishes a state of its own.
  PcEstado antes = pcEstadoCopia();
};

}  // namespace

TEST_F(Importacao, CopiaOCertificadoSelaASenhaEMarca) {
  // With no configuration in the account's folder yet, this first read brings the old one over.
  auto a = lerCfgArq();
  ASSERT_TRUE(a) << a.error().msg;
  std::string nfse = raiz + "/base/Contas/c1/nfse";
  EXPECT_EQ(pastaNFSe(), nfse);
  EXPECT_EQ(a->ambiente, "producao");
  // The copy gets a fixed name in place of the old meu.pfx.
  EXPECT_EQ(a->certificado.arquivo, "certificado.pfx");
  EXPECT_EQ(a->certificado.senha, "");
  EXPECT_EQ(*abrirSegredo(a->certificado.senhaCifrada), "segredo");
  EXPECT_EQ(modo(nfse + "/certificado.pfx"), 0600);
  EXPECT_EQ(*lerArquivo(nfse + "/certificado.pfx"), *lerArquivo(velha + "/meu.pfx"));
  EXPECT_EQ(*lerArquivo(nfse + "/estado-producao.json"), R"({"notas": []})");
  EXPECT_FALSE(fs::exists(nfse + "/estado-homologacao.json"));
  EXPECT_EQ(lerArquivo(arqConfigNFSe())->find("segredo"), std::string::npos);
  // The marker stays in the old folder, where other accounts look too, and names the account and
  // time of the import.
  auto marca = *jsonDecodificar(*lerArquivo(velha + "/importada-por.json"));
  EXPECT_EQ(marca["conta"], "c1");
  EXPECT_TRUE(lerRFC3339(marca["em"].get<std::string>()));

  // the second account finds the marker
  abrirConta("c2");
  EXPECT_FALSE(lerCfgArq());
  // A refused import must not leave an empty folder behind.
  EXPECT_FALSE(fs::exists(raiz + "/base/Contas/c2/nfse"));
}

TEST_F(Importacao, PastaDefinidaNaoImporta) {
  vars.definir("TAVIK_NFSE_DIR", raiz + "/outra");
  // An explicit folder wins over the import, and a read alone creates neither that folder nor the
  // marker.
  EXPECT_FALSE(lerCfgArq());
  EXPECT_FALSE(fs::exists(velha + "/importada-por.json"));
  EXPECT_FALSE(fs::exists(raiz + "/outra"));
}

TEST_F(Importacao, ContaSemDonoComOutraContaNaoImporta) {
  // another account folder with data on this computer, and no journal naming the owner
  fs::create_directories(raiz + "/base/Contas/c0");
  apoio_cert_nfse::gravar(raiz + "/base/Contas/c0/dados.json", "{}");
  auto [conta, pode] = nfsePodeImportar();
  EXPECT_FALSE(pode);
  // A refusal writes no marker, so it does not use up the one import.
  EXPECT_FALSE(lerCfgArq());
  EXPECT_FALSE(fs::exists(velha + "/importada-por.json"));
}
