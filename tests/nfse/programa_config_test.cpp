// The NFS-e setup routes in the real program: refusals and roles, the settings' rules, the A1
// install with its password kept out of every file and log, a failed or killed install that
// leaves the previous certificate in place, and a certificate chosen on a SoftHSM2 token
// through the scriptable pinentry.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>

#include "base/base64.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/nfse/apoio_cert_nfse.hpp"
#include "tests/nfse/apoio_nfse.hpp"
#include "tests/nfse/apoio_sefin.hpp"

namespace fs = std::filesystem;
using apoio_sefin::servico;
using json = nlohmann::json;

namespace {

// A password no other file of the test could hold by chance.
const std::string senhaUnica = "Zq7-senha-do-A1-8Kd";

// The e-CNPJ's A1 file under senhaUnica, made once per test process by openssl.
const std::string& a1ComSenhaUnica() {
  static const std::string p = [] {
    std::string d = apoio::pastaTemporaria("nfse-pfx-unico");
    std::string c = apoio_cert_nfse::pasta();
    auto r = apoio::rodar({"openssl", "pkcs12", "-export", "-in", c + "/ecnpj.pem", "-inkey", c + "/ecnpj.key",
                           "-certfile", c + "/inter.pem", "-passout", "pass:" + senhaUnica, "-out", d + "/a1.pfx"});
    EXPECT_EQ(r.status, 0);
    return d + "/a1.pfx";
  }();
  return p;
}

struct Resp {
  int status = 0;
  std::string corpo;
  json j() const { return json::parse(corpo, nullptr, false); }
};

class ProgramaConfigNFSe : public testing::Test {
 protected:
  void SetUp() override {
    raiz = apoio::pastaTemporaria("nfse-programa-config");
    nfse = raiz + "/nfse";
    t.local = raiz + "/local";
  }
  void TearDown() override {
    parar();
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }
  void parar() {
    if (t.pid > 0) {
      ::kill(t.pid, SIGKILL);
      t.esperarFim(std::chrono::seconds(10));
      t.pid = -1;
    }
  }
  void iniciar(const std::string& falha = "", std::map<std::string, std::string> mais = {}) {
    parar();
    fs::remove(t.base() + "/tavik.log");  // the start is awaited by its line in the log
    t.porta = apoio::portaLivre();
    std::map<std::string, std::string> amb = {{"TAVIK_NFSE_DIR", nfse},
                                              {"TAVIK_NFSE_CA", apoio_cert_nfse::pasta() + "/raiz.pem"},
                                              {"XDG_CONFIG_HOME", raiz + "/config"},
                                              {"HOME", raiz + "/casa"},
                                              {"TAVIK_TESTE_FALHA", falha}};
    amb.merge(mais);
    ASSERT_TRUE(t.iniciar(amb, {"--reaberto"})) << t.log();
  }
  Resp pedir(const std::string& metodo, const std::string& rota, const std::string& corpo = "") {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    httplib::Headers h = {{"X-Tavik", t.segredo()}};
    auto r = metodo == "GET" ? c.Get(rota, h) : c.Post(rota, h, corpo, "application/json");
    return r ? Resp{r->status, r->body} : Resp{0, httplib::to_string(r.error())};
  }
  Resp instalar(const std::string& pfx, const std::string& senha) {
    return pedir("POST", "/nfse/certificado",
                 json{{"pfx", base64Codificar(apoio::lerTudo(pfx))}, {"senha", senha}}.dump());
  }
  // Settings of a clinic at the stand-in service, without a certificate.
  void configurar(nfseCfgArq a = apoio_nfse::arquivoCompleto()) {
    a.urls["homologacao"].sefin = servico().url + "/SefinNacional";
    a.urls["homologacao"].adn = servico().url;
    a.certificado.arquivo.clear();
    fs::create_directories(nfse);
    apoio_cert_nfse::gravar(nfse + "/config.json", cfgArqParaJSON(a));
  }
  void papel(const std::string& p) {
    fs::create_directories(t.base() + "/Conta");
    apoio_cert_nfse::gravar(t.base() + "/Conta/conta.json", json{{"papel", p}}.dump());
  }
  bool iguais(const std::string& a, const std::string& b) { return apoio::rodar({"cmp", "-s", a, b}).status == 0; }

  std::string raiz, nfse;
  apoio::Tavik t;
};

}  // namespace

TEST_F(ProgramaConfigNFSe, RecusasPapeisERegrasDaConfiguracao) {
  iniciar();
  for (const char* rota : {"/nfse/emitir", "/nfse/consultar", "/nfse/danfse", "/nfse/cancelar", "/nfse/diagnostico",
                           "/nfse/certificado", "/nfse/certificado-windows"}) {
    Resp r = pedir("GET", rota);
    EXPECT_EQ(r.status, 405) << rota;
    EXPECT_EQ(r.corpo, "use POST\n") << rota;
  }
  EXPECT_EQ(pedir("GET", "/nfse/config").j(), (json{{"existe", false}}));

  // a dentist reads the settings but does not change them, nor installs a certificate
  papel("dentista");
  Resp nega = pedir("POST", "/nfse/config", R"({"cnpj": "11222333000181"})");
  EXPECT_EQ(nega.status, 403) << nega.corpo;
  EXPECT_EQ(nega.j()["codigo"], "so-titular");
  EXPECT_EQ(instalar(a1ComSenhaUnica(), senhaUnica).status, 403);
  EXPECT_EQ(pedir("GET", "/nfse/config").status, 200);
  EXPECT_FALSE(fs::exists(nfse + "/config.json"));
  papel("titular");

  json tudo = {{"ambiente", "producao"}, {"cnpj", "11.222.333/0001-81"}, {"im", " 123 "}, {"municipio", "3550-308"},
               {"percentual", 6.5},     {"opcao", 3},                    {"apuracao", 1},   {"especial", 2},
               {"numeroInicial", 40},   {"assinatura", "1.00-sha1"},     {"serie", "A900"}};
  Resp r1 = pedir("POST", "/nfse/config", tudo.dump());
  ASSERT_EQ(r1.status, 200) << r1.corpo;
  EXPECT_EQ(r1.j()["cnpj"], "11222333000181");
  EXPECT_EQ(r1.j()["especial"], 2);
  EXPECT_EQ(r1.j()["serie"], "900");

  // a formatted CPF, an unknown environment, no "especial" and no "numeroInicial"
  Resp r2 = pedir("POST", "/nfse/config", R"({"ambiente": "teste", "cnpj": "529.982.247-25", "assinatura": "x"})");
  ASSERT_EQ(r2.status, 200) << r2.corpo;
  json v = r2.j();
  EXPECT_EQ(v["ambiente"], "producao");
  EXPECT_EQ(v["cnpj"], "52998224725");
  EXPECT_EQ(v["especial"], nullptr);
  EXPECT_EQ(v["numeroInicial"], 40);
  EXPECT_EQ(v["assinatura"], "1.00-sha1");
  json f = json::parse(apoio::lerTudo(nfse + "/config.json"));
  EXPECT_EQ(f["prestador"]["cpf"], "52998224725");
  EXPECT_EQ(f["prestador"].value("cnpj", ""), "");
  EXPECT_FALSE(f["tributacao"].contains("regimeEspecial") && !f["tributacao"]["regimeEspecial"].is_null()) << f.dump();
}

TEST_F(ProgramaConfigNFSe, InstalarOA1SemDeixarASenha) {
  iniciar();
  // a file that cannot be a certificate, and a wrong password: nothing written
  std::string curto(60, 'x');
  Resp r0 = pedir("POST", "/nfse/certificado", json{{"pfx", base64Codificar(curto)}, {"senha", "x"}}.dump());
  EXPECT_EQ(r0.status, 400);
  EXPECT_EQ(r0.j()["erro"], "arquivo de certificado vazio ou inválido");
  Resp r1 = instalar(a1ComSenhaUnica(), "errada");
  EXPECT_EQ(r1.status, 400);
  EXPECT_EQ(r1.j()["erro"], "Senha do certificado incorreta.");
  EXPECT_FALSE(fs::exists(nfse + "/certificado.pfx"));
  EXPECT_FALSE(fs::exists(nfse + "/config.json"));

  // no document configured: the certificate's CNPJ is the clinic's
  Resp ok = instalar(a1ComSenhaUnica(), senhaUnica);
  ASSERT_EQ(ok.status, 200) << ok.corpo;
  EXPECT_EQ(ok.j()["documento"], "11222333000181");
  EXPECT_TRUE(iguais(nfse + "/certificado.pfx", a1ComSenhaUnica()));
  EXPECT_EQ(fs::status(nfse + "/certificado.pfx").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  json v = pedir("GET", "/nfse/config").j();
  EXPECT_EQ(v["cnpj"], "11222333000181");
  EXPECT_EQ(v["cert"]["titular"], "CLINICA SORRISO LTDA:11222333000181");
  EXPECT_EQ(v["ambiente"], "homologacao");

  // the password is in no file of the account, the settings or the log
  auto g = apoio::rodar({"grep", "-r", "-l", "-F", senhaUnica, raiz});
  EXPECT_EQ(g.status, 1) << g.texto;
}

// A failed or killed install keeps the certificate in use byte for byte, with its settings.
TEST_F(ProgramaConfigNFSe, InstalacaoQueFalhaDeixaOAnterior) {
  struct Caso {
    std::string falha;
    bool morre;
  };
  for (const Caso& c : {Caso{"nfse-config:erro", false}, Caso{"nfse-config:morrer", true},
                        Caso{"nfse-pfx:erro", false}, Caso{"nfse-pfx:morrer", true}}) {
    SCOPED_TRACE(c.falha);
    std::error_code ec;
    fs::remove_all(nfse, ec);
    iniciar();
    ASSERT_EQ(instalar(a1ComSenhaUnica(), senhaUnica).status, 200);
    std::string antes = apoio::lerTudo(nfse + "/config.json");

    iniciar(c.falha);
    Resp r = instalar(apoio_cert_nfse::pasta() + "/intruso.pfx", "segredo");
    if (c.morre) {
      EXPECT_EQ(r.status, 0) << r.corpo;
      EXPECT_TRUE(t.esperarFim(std::chrono::seconds(10)));
    } else {
      EXPECT_EQ(r.status, 500) << r.corpo;
    }
    iniciar();
    EXPECT_TRUE(iguais(nfse + "/certificado.pfx", a1ComSenhaUnica()));
    EXPECT_EQ(apoio::lerTudo(nfse + "/config.json"), antes);
    EXPECT_FALSE(fs::exists(nfse + "/certificado.pfx.novo"));
    json v = pedir("GET", "/nfse/config").j();
    EXPECT_EQ(v["cert"]["titular"], "CLINICA SORRISO LTDA:11222333000181") << v.dump();
  }
}

// The e-CNPJ on a SoftHSM2 token, with a certificate of another authority beside it: listed,
// then chosen with the PIN from the scriptable pinentry in place of the A1 file.
TEST_F(ProgramaConfigNFSe, CertificadoDoToken) {
  apoio_cert_nfse::prepararToken();
  static const bool intruso = [] {
    // the other authority's certificate with its key, once per test process
    std::string c = apoio_cert_nfse::pasta(), d = apoio::pastaTemporaria("nfse-intruso");
    EXPECT_EQ(apoio::rodar({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", c + "/intruso.key", "-outform", "DER",
                            "-out", d + "/k.der"}).status, 0);
    EXPECT_EQ(apoio::rodar({"openssl", "x509", "-in", c + "/intruso.pem", "-outform", "DER", "-out", d + "/c.der"}).status, 0);
    for (auto [arq, tipo] : {std::pair{"/k.der", "privkey"}, std::pair{"/c.der", "cert"}})
      EXPECT_EQ(apoio::rodar({"pkcs11-tool", "--module", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
                              "--token-label", "tavik-nfse", "--login", "--pin", "1234", "--write-object", d + arq,
                              "--type", tipo, "--id", "21"}).status, 0);
    return true;
  }();
  ASSERT_TRUE(intruso);
  configurar();
  std::map<std::string, std::string> token = {{"SOFTHSM2_CONF", ::getenv("SOFTHSM2_CONF")},
                                              {"TAVIK_PINENTRY", std::string(TAVIK_FONTES) + "/tests/fakes/pinentry"},
                                              {"TAVIK_PINENTRY_MODO", "pin:1234"}};
  iniciar("", token);
  ASSERT_EQ(instalar(a1ComSenhaUnica(), senhaUnica).status, 200);

  Resp l = pedir("GET", "/nfse/certificados-windows");
  ASSERT_EQ(l.status, 200) << l.corpo;
  json lista = l.j();
  EXPECT_EQ(lista["disponivel"], true);
  EXPECT_EQ(lista["cnpj"], "11222333000181");
  std::string sha1;
  bool viuIntruso = false;
  for (const auto& c : lista["certs"]) {
    bool icp = c["emissor"] == "AC Intermediaria de Teste";
    json avisos = c["avisos"];
    bool aviso = std::find(avisos.begin(), avisos.end(), "Não é da ICP-Brasil: a Sefin não aceita.") != avisos.end();
    if (aviso) {
      viuIntruso = true;
    } else if (icp) {
      sha1 = c["sha1"];
      EXPECT_EQ(c["daClinica"], true);
      EXPECT_EQ(c["documento"], "11222333000181");
    }
  }
  EXPECT_TRUE(viuIntruso) << lista.dump();
  ASSERT_FALSE(sha1.empty()) << lista.dump();

  Resp e = pedir("POST", "/nfse/certificado-windows", json{{"sha1", sha1}}.dump());
  ASSERT_EQ(e.status, 200) << e.corpo;
  EXPECT_EQ(e.j()["origem"], "windows");
  EXPECT_FALSE(fs::exists(nfse + "/certificado.pfx"));
  json s = pedir("GET", "/nfse/status").j();
  EXPECT_EQ(s["certificado"]["origem"], "windows") << s.dump();
}
