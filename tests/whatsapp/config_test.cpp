// "whatsapp.json": the token sealed at rest, the clear token of an old file migrated, the record's
// form, the Graph base and the QR-code mode retired.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "data/pasta_conta.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/pasta_execucao.hpp"
#include "tests/data/apoio_dados.hpp"
#include "whatsapp/whatsapp_config.hpp"

namespace {
size_t vezes(const std::string& texto, const std::string& parte) {
  // Moves on one character after each hit, so overlapping hits count too: "aa" is found twice in
  // "aaa". The log checks pass long phrases that cannot overlap themselves, so there the result is
  // the number of log lines.
  size_t n = 0;
  for (size_t i = texto.find(parte); i != std::string::npos; i = texto.find(parte, i + 1)) ++n;
  return n;
}

// Each test gets its own data folder, with the configuration folder redirected inside it, so
// sealing never touches the real user's key. Changing XDG_CONFIG_HOME halfway through a test
// therefore stands for another user or for a machine where no key can be made.
struct Config : testing::Test {
  std::string pasta, arqLog;
  apoio::Variaveis ambiente;

  void SetUp() override {
    pasta = apoio::pastaTemporaria("whatsapp");
    ambiente.definir("XDG_CONFIG_HOME", pasta + "/config");
    arqLog = pasta + "/tavik.log";
    logAbrir(arqLog);
  }
  void TearDown() override { logFechar(); }
  std::string arquivo() const { return pasta + "/whatsapp.json"; }
  // Read from the disk again on each call, so a test sees what the last save or migration really
  // wrote. Broken JSON throws and fails the test.
  nlohmann::json lido() const { return nlohmann::json::parse(apoio::lerTudo(arquivo())); }
};
}  // namespace

TEST_F(Config, TokenSeladoNaGravacaoENuncaEmClaro) {
  waConfig c;
  c.PhoneID = "5511987654321";
  c.Token = "EAAtoken-secreto-da-clinica";
  c.Modelo = "documento_paciente";
  ASSERT_TRUE(waGravar(pasta, c));
  std::string texto = apoio::lerTudo(arquivo());
  EXPECT_EQ(texto.find("EAAtoken-secreto"), std::string::npos) << texto;
  // Masked with perms::all, the comparison covers the read, write and execute bits of owner, group
  // and others. It must be exactly 0600: one bit for group or others fails it.
  EXPECT_EQ(std::filesystem::status(arquivo()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Parsed for the values only. nlohmann::json keeps its keys sorted by name, so the order of the
  // members can be checked only in the raw text.
  nlohmann::json j = lido();
  // fixed order; empty "left out" members absent, the always-written ones present
  EXPECT_EQ(apoio::lerTudo(arquivo()).find("\"phoneId\""), 4u) << "phoneId first, two-space indentation";
  EXPECT_LT(texto.find("\"tokenCif\""), texto.find("\"modelo\""));
  EXPECT_LT(texto.find("\"modelo\""), texto.find("\"idioma\""));
  EXPECT_LT(texto.find("\"idioma\""), texto.find("\"versao\""));
  // The sealed text is not predictable, so it is compared with itself here and opened further
  // down. Comparing the whole object also fails on an extra member, such as a clear "token".
  EXPECT_EQ(j, (nlohmann::json{{"phoneId", "5511987654321"},
                               {"tokenCif", j["tokenCif"]},
                               {"modelo", "documento_paciente"},
                               {"idioma", ""},
                               {"versao", ""}}));
  ASSERT_EQ(abrirSegredo(j["tokenCif"]).value_or(""), "EAAtoken-secreto-da-clinica");

  waConfig l = waLer(pasta);
  EXPECT_EQ(l.Token, "EAAtoken-secreto-da-clinica");
  EXPECT_TRUE(l.apiPronto());
  // The file holds "" for both the language and the version. The defaults are filled in by waLer
  // on reading and are not stored by the first save.
  EXPECT_EQ(l.Idioma, "pt_BR");
  EXPECT_EQ(l.Versao, "v23.0");

  // the same token saved again keeps its sealed text; a new token gets a new one
  std::string selado = j["tokenCif"];
  ASSERT_TRUE(waGravar(pasta, l));
  EXPECT_EQ(lido()["tokenCif"], selado);
  l.Token = "EAAoutro-token";
  ASSERT_TRUE(waGravar(pasta, l));
  EXPECT_NE(lido()["tokenCif"], selado);
  EXPECT_EQ(waLer(pasta).Token, "EAAoutro-token");
}

TEST_F(Config, TokenEmClaroDeArquivoAntigoEhSeladoNaLeitura) {
  // No phone id and no "tokenCif": the clear token alone must be enough to trigger the migration,
  // which rewrites the file during the read.
  apoio::escreverArquivo(arquivo(), R"({"token": "EAAantigo-em-claro"})");
  waConfig c = waLer(pasta);
  EXPECT_EQ(c.Token, "EAAantigo-em-claro");
  std::string texto = apoio::lerTudo(arquivo());
  EXPECT_EQ(texto.find("EAAantigo"), std::string::npos) << texto;
  nlohmann::json j = lido();
  EXPECT_FALSE(j.contains("token"));
  EXPECT_EQ(abrirSegredo(j["tokenCif"]).value_or(""), "EAAantigo-em-claro");

  // while another holds the settings lock the migration waits for a later read
  apoio::escreverArquivo(arquivo(), R"({"token": "EAAoutro-em-claro"})");
  {
    // Held by this same thread until the inner block ends. waLer must give up on the lock instead
    // of waiting for it, or the test would hang here. It still returns the token and leaves the
    // file as it was.
    WaConfigTravada t;
    EXPECT_EQ(waLer(pasta).Token, "EAAoutro-em-claro");
    EXPECT_NE(apoio::lerTudo(arquivo()).find("EAAoutro-em-claro"), std::string::npos);
  }
  EXPECT_EQ(waLer(pasta).Token, "EAAoutro-em-claro");
  EXPECT_EQ(apoio::lerTudo(arquivo()).find("EAAoutro-em-claro"), std::string::npos);
}

TEST_F(Config, SemConseguirSelarNadaEhGravado) {
  apoio::escreverArquivo(arquivo(), R"({"phoneId": "1"})");
  std::string antes = apoio::lerTudo(arquivo());
  // /dev/null is a device and not a directory, so nothing can be created below it, even by root.
  ambiente.definir("XDG_CONFIG_HOME", "/dev/null/sem-pasta");  // no key can be made there
  waConfig c;
  c.PhoneID = "5511987654321";
  c.Token = "EAAtoken-que-nao-sela";
  auto r = waGravar(pasta, c);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().msg.starts_with("não consegui proteger o token do WhatsApp: ")) << r.error().msg;
  EXPECT_EQ(r.error().msg.find("EAAtoken"), std::string::npos);
  // Sealing has to succeed before the file is touched: after the refusal the old contents are
  // still there byte for byte.
  EXPECT_EQ(apoio::lerTudo(arquivo()), antes);

  // a clear token that cannot be sealed stays readable in memory; the failed migration is logged
  apoio::escreverArquivo(arquivo(), R"({"token": "EAAantigo-em-claro"})");
  EXPECT_EQ(waLer(pasta).Token, "EAAantigo-em-claro");
  EXPECT_NE(apoio::lerTudo(arqLog).find("whatsapp: não consegui cifrar o token:"), std::string::npos);
  EXPECT_EQ(apoio::lerTudo(arqLog).find("EAAantigo"), std::string::npos);
}

TEST_F(Config, TokenSeladoPorOutroUsuarioFicaIlegivel) {
  waConfig c;
  c.PhoneID = "5511987654321";
  c.Token = "EAAtoken-da-outra-maquina";
  ASSERT_TRUE(waGravar(pasta, c));
  // The file stays where it was and only the key's folder changes, as when a data folder is copied
  // to another user. The token must come back empty but flagged as unreadable, so that this case
  // can be told apart from a number that was never set up.
  ambiente.definir("XDG_CONFIG_HOME", pasta + "/outro-usuario");
  waConfig l = waLer(pasta);
  EXPECT_TRUE(l.Token.empty());
  EXPECT_TRUE(l.tokenIlegivel());
  EXPECT_FALSE(l.apiPronto());
  EXPECT_TRUE(l.jaUsava());
}

TEST_F(Config, ArquivoEstragadoOuAusenteEhRegistroVazio) {
  // In turn: empty, cut short, not an object, a number where text belongs and text where a number
  // belongs. Wrong types are not converted: 5511 does not become "5511", nor "9" the number 9. The
  // default version is filled in all the same.
  for (std::string texto : {"", "{", "[]", R"({"phoneId": 5511})", R"({"desde": "9"})"}) {
    apoio::escreverArquivo(arquivo(), texto);
    waConfig c = waLer(pasta);
    EXPECT_TRUE(c.PhoneID.empty() && c.Desde == 0) << texto;
    EXPECT_EQ(c.Versao, "v23.0") << texto;
  }
  std::filesystem::remove(arquivo());
  EXPECT_FALSE(waLer(pasta).jaUsava());
}

TEST_F(Config, MarcadorDaPastaSegueAPastaAbertaEUmNulSolto) {
  PcEstado e;
  e.modo = 1;
  e.base = e.pasta = e.perfil = pasta;
  // The published state is global to the process, so the test ends by publishing an empty one. Its
  // checks are all EXPECT, so a failed one does not skip that reset.
  pcPublicar(e);
  EXPECT_EQ(waPasta(pastaDaContaMarcador), pasta);
  EXPECT_EQ(apoio::nativo(waArquivo(pastaDaContaMarcador)), apoio::nativo(pasta + "/whatsapp.json"));
  // anything else holding a NUL byte reaches no file call
  std::string vazado = pastaDaContaMarcador + "/x";
  EXPECT_EQ(waPasta(vazado), "");
  waConfig c;
  c.PhoneID = "1";
  EXPECT_FALSE(waGravar(vazado, c));
  EXPECT_FALSE(waLer(vazado).jaUsava());
  pcPublicar(PcEstado{});
}

TEST_F(Config, BaseDoGraph) {
  waConfig c = waLer(pasta);
  ambiente.tirar("TAVIK_GRAPH_URL");
  EXPECT_EQ(waBase(c), "https://graph.facebook.com/v23.0");
  c.Versao = "v21.0";
  EXPECT_EQ(waBase(c), "https://graph.facebook.com/v21.0");
  // The override replaces the whole base, version included: c.Versao is still v21.0 here, yet
  // v99.0 stays in the result. Both trailing slashes are cut, so a path can be appended with its
  // own.
  ambiente.definir("TAVIK_GRAPH_URL", "https://127.0.0.1:4443/v99.0//");
  EXPECT_EQ(waBase(c), "https://127.0.0.1:4443/v99.0");
}

TEST_F(Config, QRCodeRetirado) {
  apoio::escreverArquivo(arquivo(), R"({"phoneId": "", "modo": "qr", "modelo": "m"})");
  for (const char* n : {"sessao.db", "sessao.db-wal", "sessao.db-journal"})
    apoio::escreverArquivo(pasta + "/WhatsApp/" + n, "x");
  waRetirarQR(pasta);
  nlohmann::json j = lido();
  EXPECT_FALSE(j.contains("modo"));
  EXPECT_EQ(j["qrRetirado"], true);
  EXPECT_EQ(j["modelo"], "m");
  EXPECT_FALSE(std::filesystem::exists(pasta + "/WhatsApp/sessao.db"));
  EXPECT_FALSE(std::filesystem::exists(pasta + "/WhatsApp/sessao.db-wal"));
  std::string log = apoio::lerTudo(arqLog);
  // One line for each of the three files created above, which also covers the -journal file that
  // has no existence check of its own.
  EXPECT_EQ(vezes(log, "whatsapp: sessão do QR code apagada:"), 3u) << log;
  // a second pass finds nothing to do and writes nothing
  std::string antes = apoio::lerTudo(arquivo());
  waRetirarQR(pasta);
  EXPECT_EQ(apoio::lerTudo(arquivo()), antes);
  EXPECT_EQ(vezes(apoio::lerTudo(arqLog), "sessão do QR code apagada"), 3u);
}
