// The page's NFS-e setup routes in this process: the settings, the A1 file, the device store's
// list and choice, and the connection test against the stand-in service. The certificates are
// made here by openssl with chosen validity dates.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>

#include "base/arquivo.hpp"
#include "base/http.hpp"
#include "base/base64.hpp"
#include "nfse/rotas.hpp"
#include "plataforma/segredos.hpp"
#include "signing/certificados.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/nfse/apoio_cert_nfse.hpp"
#include "tests/nfse/apoio_nfse.hpp"
#include "tests/nfse/apoio_sefin.hpp"

namespace fs = std::filesystem;
using apoio_sefin::servico;
using json = nlohmann::json;

namespace {

// openssl's form of a moment: 20300301120000Z.
std::string momentoOpenssl(std::chrono::system_clock::time_point t) {
  // The trailing Z means UTC, so the time is broken down with gmtime_r and not in the machine's
  // zone. The text takes 15 characters plus the terminator, well within the buffer.
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y%m%d%H%M%SZ", &tm);
  return b;
}

// Leaves under the test intermediate (ICP-Brasil), each with the validity asked, made once per
// test process: the names below, each as .pem and .pfx (password "segredo"), all over the e-CNPJ's key.
const std::string& certs() {
  // The first caller pays for making the files; later calls in the process get the same folder
  // back.
  static const std::string p = [] {
    using namespace std::chrono;
    std::string t = apoio::pastaTemporaria("nfse-certs-ca");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(certs(), ec);
    });
    // The openssl ca command keeps a small database and refuses to work without it, so an empty
    // index and a first serial number must exist beforehand.
    apoio_cert_nfse::gravar(t + "/index.txt", "");
    apoio_cert_nfse::gravar(t + "/serial", "1000\n");
    // Turning unique_subject off lets several leaves carry the clinic's name. The three extension
    // sections differ in the identity they embed: the clinic's CNPJ, another CNPJ, or a CPF that
    // begins at the ninth character of a longer string.
    apoio_cert_nfse::gravar(
        t + "/ca.cnf",
        "[ca]\ndefault_ca=ac\n[ac]\ndatabase=" + t + "/index.txt\nnew_certs_dir=" + t + "\nserial=" + t +
            "/serial\ndefault_md=sha256\npolicy=pol\nunique_subject=no\n"
            "[pol]\ncountryName=optional\norganizationName=optional\ncommonName=supplied\n"
            "[cnpj]\nbasicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n"
            "subjectAltName=otherName:2.16.76.1.3.3;PRINTABLESTRING:11222333000181\n"
            "[outro]\nbasicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n"
            "subjectAltName=otherName:2.16.76.1.3.3;PRINTABLESTRING:11444777000161\n"
            "[cpf]\nbasicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n"
            "subjectAltName=otherName:2.16.76.1.3.1;OCTETSTRING:0101198052998224725000000000000000000000\n");
    // Reports the openssl subcommand that failed and carries on. A fatal assertion would not
    // compile here, because it returns without a value.
    auto r = [](std::vector<std::string> a) {
      if (apoio::rodar(a).status != 0) ADD_FAILURE() << "openssl falhou: " << a[1];
    };
    auto agora = system_clock::now();
    // Makes one leaf in three steps: a request over the shared key, a signature by the
    // intermediate with the given dates and extension section, and a .pfx that includes the
    // intermediate.
    auto folha = [&](const std::string& nome, const std::string& cn, const std::string& secao,
                     system_clock::time_point inicio, system_clock::time_point fim) {
      std::string base = t + "/" + nome;
      // one key for all: making keys is the slow part
      r({"openssl", "req", "-new", "-key", apoio_cert_nfse::pasta() + "/ecnpj.key", "-subj",
         "/C=BR/O=ICP-Brasil/CN=" + cn, "-out", base + ".csr"});
      // This subcommand accepts explicit start and end dates, even past ones, which the expired
      // certificate needs.
      r({"openssl", "ca", "-batch", "-notext", "-config", t + "/ca.cnf", "-cert",
         apoio_cert_nfse::pasta() + "/inter.pem", "-keyfile", apoio_cert_nfse::pasta() + "/inter.key", "-in",
         base + ".csr", "-out", base + ".pem", "-startdate", momentoOpenssl(inicio), "-enddate", momentoOpenssl(fim),
         "-extensions", secao});
      r({"openssl", "pkcs12", "-export", "-in", base + ".pem", "-inkey", apoio_cert_nfse::pasta() + "/ecnpj.key", "-certfile",
         apoio_cert_nfse::pasta() + "/inter.pem", "-passout", "pass:segredo", "-out", base + ".pfx"});
    };
    // The spare 12 hours keep the count at 10 days while the tests run: 252 hours less a few
    // minutes is still 10 whole days.
    folha("dez", "CLINICA SORRISO LTDA:11222333000181", "cnpj", agora - hours(24), agora + hours(24 * 10 + 12));
    // It ended 24 hours ago, which the status report must show as -1 day.
    folha("vencido", "CLINICA SORRISO LTDA:11222333000181", "cnpj", agora - hours(24 * 400), agora - hours(24));
    // There are no spare hours here: once any time has passed, fewer than 300 full days remain and
    // the report says 299.
    folha("outra", "OUTRA CLINICA LTDA:11444777000161", "outro", agora - hours(24), agora + hours(24 * 300));
    folha("cpf", "ANA DENTISTA:52998224725", "cpf", agora - hours(24), agora + hours(24 * 300));
    // 02:00 UTC is the evening before in São Paulo: the reply's date is the local one
    sys_days dia = year(2031) / March / day(1);
    // At UTC-3 this is 23:00 on 2031-02-28, the date InstalarOA1 expects in the reply.
    folha("marco", "CLINICA SORRISO LTDA:11222333000181", "cnpj", agora - hours(24), dia + hours(2));
    return t;
  }();
  return p;
}

// The BIO reads straight from b without copying it, so b must stay alive until parsing is done.
sign::Certificado lerPEM(const std::string& caminho) {
  auto b = *lerArquivo(caminho);
  BIO* bio = BIO_new_mem_buf(b.data(), int(b.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return sign::adotarCertificado(x);
}

// A device store over certificates of files: "ecnpj" (the clinic's), "intruso" (another
// authority) and those of certs(); its signer may run a step of the test before it signs.
struct LojaArquivos : lojaCertificados {
  // Listing follows this order, and ListaDoWindows matches its expected rows to it by index.
  std::vector<std::string> nomes;
  // When set, these make listing or signing fail: the first holds the message itself, the second a
  // code that is passed to novoErroCert.
  std::optional<std::string> falhaLista, falhaAssinatura;
  std::function<void()> antesDeAssinar;

  static std::string caminho(const std::string& nome) {
    // These two come from the shared certificate folder; any other name is looked up among the
    // leaves made by certs().
    bool nossa = nome == "ecnpj" || nome == "intruso";
    return (nossa ? apoio_cert_nfse::pasta() : certs()) + "/" + nome;
  }
  // Builds a store entry from files: the certificate from its .pem, a chain of intermediate and
  // root, and a signer backed by the private key inside the matching .pfx.
  std::shared_ptr<certWin> montar(const std::string& nome) {
    auto c = std::make_shared<certWin>();
    c->cert = lerPEM(caminho(nome) + ".pem");
    c->cadeia = {lerPEM(apoio_cert_nfse::pasta() + "/inter.pem"), lerPEM(apoio_cert_nfse::pasta() + "/raiz.pem")};
    c->provedor = "teste";
    // The clinic's package is called a1.pfx and not ecnpj.pfx, so it cannot be reached through
    // caminho.
    auto pfx = lerArquivo(nome == "ecnpj" ? apoio_cert_nfse::pasta() + "/a1.pfx" : caminho(nome) + ".pfx");
    auto chave = lerCertificado(pfx.value_or(""), "segredo").value_or(nfseCert{}).chave;
    // The signer keeps a bare pointer to this store so that a test can change the failure or the
    // hook after the certificate was opened. The store must therefore outlive the signers it hands
    // out.
    c->signer = std::make_shared<signerWin>(
        X509_get0_pubkey(c->cert.get()),
        [this, chave](std::string resumo, sign::OpcoesAssinatura o) -> Resultado<std::string> {
          // The hook runs first, even when the signature is then made to fail, so it can act in
          // the middle of a request.
          if (antesDeAssinar) antesDeAssinar();
          if (falhaAssinatura) return std::unexpected(novoErroCert(*falhaAssinatura, 0));
          return sign::AssinanteEVP(chave.get()).assinar(resumo, o);
        });
    return c;
  }
  // Searches by the SHA-1 of each certificate's DER form, reading the files again on each call. A
  // fingerprint that matches none of nomes gives the code "nao-achado".
  Resultado<std::shared_ptr<certWin>> abrir(const std::string& sha1) override {
    for (const auto& n : nomes)
      if (impressoes(derDe(lerPEM(caminho(n) + ".pem").get())).sha1 == sha1) return montar(n);
    return std::unexpected(novoErroCert("nao-achado", 0));
  }
  Resultado<std::vector<std::shared_ptr<certWin>>> listar() override {
    if (falhaLista) return falha(*falhaLista);
    std::vector<std::shared_ptr<certWin>> r;
    // Entries are built afresh on each listing, so no state carries over between calls.
    for (const auto& n : nomes) r.push_back(montar(n));
    return r;
  }
  // Static, so a test can work out the fingerprint the page would send without going through the
  // store.
  static std::string sha1(const std::string& nome) { return impressoes(derDe(lerPEM(caminho(nome) + ".pem").get())).sha1; }
};

struct Resp {
  int status = 0;
  std::string corpo;
  // With exceptions off, a body that is not JSON yields a discarded value, which compares unequal
  // to the expected object instead of ending the test by a throw.
  json j() const { return json::parse(corpo, nullptr, false); }
};

// Calls the route handlers directly, with no server or port. The environment variables send
// settings, secrets and cached data to a temporary folder, and a store made of files stands in for
// the device's.
class ConfigNFSe : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(servico().url.empty());
    servico().controle("DELETE", "/teste/falhas");
    raiz = apoio::pastaTemporaria("nfse-config");
    nfse = raiz + "/nfse";
    vars.definir("TAVIK_NFSE_DIR", nfse);
    // Settings kept by desktop convention or under the home folder would otherwise land in the
    // real account of whoever runs the tests.
    vars.definir("XDG_CONFIG_HOME", raiz + "/config");
    vars.definir("HOME", raiz + "/casa");
    vars.definir("LOCALAPPDATA", raiz + "/local");  // the opened device certificates are cached per data folder
    vars.definir("TAVIK_NFSE_CA", apoio_cert_nfse::pasta() + "/raiz.pem");
    vars.tirar("TAVIK_TESTE_FALHA");
    loja->nomes = {"ecnpj", "intruso", "outra", "cpf", "vencido"};
    // The replacement is process-wide, which is why TearDown takes it out again with nullptr.
    definirLojaCertificados(loja);
    nfseRotas(rotas);
  }
  void TearDown() override {
    definirLojaCertificados(nullptr);
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }
  // The clinic's settings pointing at the stand-in service, without a certificate yet.
  void configurar(nfseCfgArq a = apoio_nfse::arquivoCompleto()) {
    a.urls["homologacao"].sefin = servico().url + "/SefinNacional";
    a.urls["homologacao"].adn = servico().url;
    // The complete sample may name a certificate file, so the name is cleared to leave installing
    // one to the test.
    a.certificado.arquivo.clear();
    fs::create_directories(nfse);
    apoio_cert_nfse::gravar(nfse + "/config.json", cfgArqParaJSON(a));
  }
  // Reads the settings back through the program's own reader. If that fails, the failure is
  // recorded and default settings are returned, so the caller does not dereference an error.
  nfseCfgArq gravada() {
    auto a = lerCfgArq();
    EXPECT_TRUE(a) << a.error().msg;
    return a ? *a : nfseCfgArq{};
  }
  // Builds the request by hand and passes it through the router, with the role set directly on it.
  // Role checks can thus be tested without an account file or a login.
  Resp pedir(const std::string& metodo, const std::string& rota, const std::string& corpo = "",
             const std::string& papel = "titular") {
    httplib::Request q;
    q.method = metodo;
    q.path = rota;
    q.body = corpo;
    Pedido p(q, nullptr);
    p.papel = papel;
    Resposta r;
    rotas.servir(p, r);
    return {r.status, r.body};
  }
  Resp instalar(const std::string& pfx, const std::string& senha = "segredo") {
    return pedir("POST", "/nfse/certificado", json{{"pfx", base64Codificar(*lerArquivo(pfx))}, {"senha", senha}}.dump());
  }
  // Sends just the fingerprint, as the page does; the route has to find the certificate in the
  // store itself.
  Resp escolher(const std::string& nome) {
    return pedir("POST", "/nfse/certificado-windows", json{{"sha1", LojaArquivos::sha1(nome)}}.dump());
  }
  std::string raiz, nfse;
  apoio::Variaveis vars;
  Roteador rotas;
  // The test shares ownership with the registered store, so it can set failures and hooks while
  // the routes are using it.
  std::shared_ptr<LojaArquivos> loja = std::make_shared<LojaArquivos>();
};

// Removes a single final newline, so the table can hold the reply texts without one.
std::string semFim(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

// Covers wrong methods, malformed fields and a role without permission. For the fingerprint, "ABC"
// is too short, 39 letters and a "g" have the right length but a digit that is not hexadecimal,
// and 40 times "a" is well formed but unknown to the store.
TEST_F(ConfigNFSe, PedidosRecusados) {
  struct Caso {
    const char* metodo;
    const char* rota;
    std::string corpo;
    int status;
    std::string resposta;
  } casos[] = {
      {"GET", "/nfse/diagnostico", "", 405, "use POST"},
      {"GET", "/nfse/certificado", "", 405, "use POST"},
      {"GET", "/nfse/certificado-windows", "", 405, "use POST"},
      {"POST", "/nfse/config", "{", 400, R"({"erro":"pedido inválido"})"},
      {"POST", "/nfse/config", R"({"opcao": "3"})", 400, R"({"erro":"pedido inválido"})"},
      {"POST", "/nfse/config", R"({"numeroInicial": 1.5})", 400, R"({"erro":"pedido inválido"})"},
      {"POST", "/nfse/certificado", R"({"pfx": 5})", 400, R"({"erro":"pedido inválido"})"},
      {"POST", "/nfse/certificado", R"({"pfx": "AAAA", "senha": ""})", 400,
       R"({"erro":"arquivo de certificado vazio ou inválido"})"},
      {"POST", "/nfse/certificado", R"({"pfx": "não é base64!", "senha": ""})", 400,
       R"({"erro":"arquivo de certificado vazio ou inválido"})"},
      {"POST", "/nfse/certificado-windows", R"({"sha1": "ABC"})", 400, R"({"erro":"pedido inválido"})"},
      {"POST", "/nfse/certificado-windows", json{{"sha1", std::string(39, 'a') + "g"}}.dump(), 400,
       R"({"erro":"pedido inválido"})"},
      {"POST", "/nfse/certificado-windows", json{{"sha1", std::string(40, 'a')}}.dump(), 400,
       json{{"erro", textoErroCert("nao-achado")}}.dump()},
  };
  configurar();
  // Taken after configuring and compared at the end, so a single write by any of the refused
  // requests would show.
  std::string antes = *lerArquivo(nfse + "/config.json");
  for (const auto& c : casos) {
    Resp r = pedir(c.metodo, c.rota, c.corpo);
    EXPECT_EQ(r.status, c.status) << c.rota << " " << c.corpo;
    EXPECT_EQ(semFim(r.corpo), c.resposta) << c.rota << " " << c.corpo;
  }
  // The fingerprint is a valid one from the store, so the role is the sole reason left for
  // refusing.
  Resp recepcao = pedir("POST", "/nfse/certificado-windows", json{{"sha1", LojaArquivos::sha1("ecnpj")}}.dump(), "recepcao");
  EXPECT_EQ(recepcao.status, 403);
  EXPECT_EQ(recepcao.j()["erro"], "Só o titular da conta muda isto. Nada foi mudado. Peça ao titular da clínica.");
  EXPECT_EQ(*lerArquivo(nfse + "/config.json"), antes);
  EXPECT_FALSE(fs::exists(nfse + "/certificado.pfx"));
}

TEST_F(ConfigNFSe, GravarEVerAConfiguracao) {
  EXPECT_EQ(pedir("GET", "/nfse/config").j(), (json{{"existe", false}}));
  // Most values arrive as a person would type them, with punctuation or spaces around them, to
  // exercise the clean-up on saving.
  json completa = {{"ambiente", "producao"}, {"cnpj", "11.222.333/0001-81"}, {"im", "  987 "},
                   {"municipio", "35.503-08"}, {"fone", "(11) 3333-4444"}, {"email", " a@b.com "},
                   {"servico", "04.12.01"}, {"nbs", "1.2301.23.00"}, {"servicoMun", "001"},
                   {"serie", "0-2"}, {"assinatura", "1.00-sha1"}, {"percentual", 6.5},
                   {"opcao", 3}, {"apuracao", 1}, {"especial", 2}, {"numeroInicial", 40}};
  Resp r = pedir("POST", "/nfse/config", completa.dump());
  ASSERT_EQ(r.status, 200) << r.corpo;
  // Separators are gone and spaces trimmed: "35.503-08" becomes "3550308" and "0-2" becomes "02",
  // which keeps its leading zero because the series is text.
  EXPECT_EQ(r.j(), json::parse(R"({"existe": true, "ambiente": "producao", "cnpj": "11222333000181", "im": "987",
    "municipio": "3550308", "fone": "1133334444", "email": "a@b.com", "percentual": 6.5, "opcao": 3, "apuracao": 1,
    "especial": 2, "servico": "041201", "nbs": "123012300", "servicoMun": "001", "serie": "02",
    "numeroInicial": 40, "assinatura": "1.00-sha1", "certificado": false})"));
  // The first save had to create the folder, and it must be open to its owner alone.
  EXPECT_EQ(fs::status(nfse).permissions() & fs::perms::all, fs::perms::owner_all);

  // a formatted CPF; an unknown environment and profile keep the stored ones; missing numbers
  // are unset, a missing numeroInicial keeps the stored one
  Resp cpf = pedir("POST", "/nfse/config",
                   R"({"ambiente": "teste", "assinatura": "md5", "cnpj": "529.982.247-25", "percentual": null})");
  ASSERT_EQ(cpf.status, 200) << cpf.corpo;
  json v = cpf.j();
  EXPECT_EQ(v["ambiente"], "producao");
  EXPECT_EQ(v["assinatura"], "1.00-sha1");
  EXPECT_EQ(v["cnpj"], "52998224725");
  EXPECT_EQ(v["numeroInicial"], 40);
  for (const char* k : {"percentual", "opcao", "apuracao", "especial"}) EXPECT_TRUE(v[k].is_null()) << k;
  // Text fields left out of the request are cleared, unlike the environment and signature profile,
  // which keep their stored value.
  EXPECT_EQ(v["im"], "");
  nfseCfgArq a = gravada();
  // Eleven digits are stored as a CPF and the CNPJ is emptied, so the two are not filled at once.
  EXPECT_EQ(a.prestador.cpf, "52998224725");
  EXPECT_EQ(a.prestador.cnpj, "");
  EXPECT_FALSE(a.tributacao.regimeEspecial);
  EXPECT_FALSE(a.tributacao.percentualTributosSN);

  // what the settings keep apart from the page's fields stays
  a.tributacao.retencaoISS = 2;
  // The page sends none of these three changes, so a save that rebuilt the settings from the
  // request alone would lose them.
  a.timeoutSegundos = 90;
  a.urls["producao"].sefin = "https://sefin.exemplo";
  apoio_cert_nfse::gravar(nfse + "/config.json", cfgArqParaJSON(a));
  ASSERT_EQ(pedir("POST", "/nfse/config", completa.dump()).status, 200);
  nfseCfgArq b = gravada();
  EXPECT_EQ(b.tributacao.retencaoISS, 2);
  EXPECT_EQ(b.timeoutSegundos, 90);
  EXPECT_EQ(b.urls["producao"].sefin, "https://sefin.exemplo");
  // The reverse switch: saving a CNPJ clears the CPF stored before.
  EXPECT_EQ(b.prestador.cpf, "");

  // the folder cannot be made: 500 with the error
  apoio_cert_nfse::gravar(raiz + "/arquivo", "x");
  // A regular file stands where the parent folder should be. Creation fails for this reason even
  // when the tests run as root, which permission bits would not ensure.
  vars.definir("TAVIK_NFSE_DIR", raiz + "/arquivo/nfse");
  Resp e = pedir("POST", "/nfse/config", completa.dump());
  EXPECT_EQ(e.status, 500);
  EXPECT_FALSE(e.j()["erro"].get<std::string>().empty());
}

TEST_F(ConfigNFSe, InstalarOA1) {
  // no settings yet: they are made, with the certificate's CNPJ
  Resp senha = instalar(apoio_cert_nfse::pasta() + "/a1.pfx", "errada");
  EXPECT_EQ(senha.status, 400);
  EXPECT_EQ(senha.j()["erro"], "Senha do certificado incorreta.");
  // The password is tried before anything is created, so a refusal does not even leave an empty
  // folder.
  EXPECT_FALSE(fs::exists(nfse));

  Resp r = instalar(certs() + "/marco.pfx");
  ASSERT_EQ(r.status, 200) << r.corpo;
  // Compared as raw text, which also fixes the order of the fields and the final newline.
  EXPECT_EQ(r.corpo, R"({"titular":"CLINICA SORRISO LTDA:11222333000181","documento":"11222333000181","validoAte":"2031-02-28"})" "\n");
  EXPECT_EQ(*lerArquivo(nfse + "/certificado.pfx"), *lerArquivo(certs() + "/marco.pfx"));
  EXPECT_EQ(fs::status(nfse + "/certificado.pfx").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(nfse).permissions() & fs::perms::all, fs::perms::owner_all);
  std::string texto = *lerArquivo(nfse + "/config.json");
  // The password may not appear as plain text in the settings; the checks below show that it is
  // kept in encrypted form and can be opened again.
  EXPECT_EQ(texto.find("segredo"), std::string::npos);
  nfseCfgArq a = gravada();
  EXPECT_EQ(a.ambiente, "homologacao");
  EXPECT_EQ(a.certificado.arquivo, "certificado.pfx");
  EXPECT_EQ(a.certificado.senha, "");
  EXPECT_EQ(abrirSegredo(a.certificado.senhaCifrada).value_or(""), "segredo");
  EXPECT_EQ(a.prestador.cnpj, "11222333000181");

  json v = pedir("GET", "/nfse/config").j();
  EXPECT_EQ(v["certificado"], true);
  EXPECT_EQ(v["cert"], (json{{"titular", "CLINICA SORRISO LTDA:11222333000181"}, {"documento", "11222333000181"}, {"validoAte", "2031-02-28"}}));
  EXPECT_FALSE(v.contains("certErro"));

  // a password that no longer opens it: the error instead of the certificate
  a.certificado.senhaCifrada = *guardarSegredo("outra");
  apoio_cert_nfse::gravar(nfse + "/config.json", cfgArqParaJSON(a));
  v = pedir("GET", "/nfse/config").j();
  EXPECT_EQ(v["certErro"], "Senha do certificado incorreta.");
  EXPECT_FALSE(v.contains("cert"));

  // a CPF certificate on settings without a document leaves both empty
  a.prestador.cnpj.clear();
  apoio_cert_nfse::gravar(nfse + "/config.json", cfgArqParaJSON(a));
  Resp cpf = instalar(certs() + "/cpf.pfx");
  ASSERT_EQ(cpf.status, 200) << cpf.corpo;
  // The reply still names the CPF of the certificate, although the settings do not take it over.
  EXPECT_EQ(cpf.j()["documento"], "52998224725");
  EXPECT_EQ(gravada().prestador.cnpj, "");
  EXPECT_EQ(gravada().prestador.cpf, "");
}

// The readiness report follows each newly installed certificate (the cached context is dropped).
TEST_F(ConfigNFSe, StatusDeCadaCertificado) {
  configurar();
  struct Caso {
    const char* arquivo;
    bool pronto;
    // The counts follow from the validity chosen in certs(): 252 hours give 10, an end 24 hours
    // ago gives -1, and 300 days less the time already elapsed give 299.
    long long dias;
    json avisos;
  } casos[] = {
      {"dez", true, 10, {"Certificado vence em 10 dias."}},
      {"vencido", false, -1, {"Certificado vencido."}},
      {"outra", false, 299, {"O certificado é de CNPJ 11444777000161, diferente do CNPJ configurado (11222333000181)."}},
  };
  // The installs follow one another over the same settings, so a report still based on the
  // previous certificate would show the wrong days and warnings.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.arquivo);
    ASSERT_EQ(instalar(certs() + "/" + c.arquivo + ".pfx").status, 200);
    json s = pedir("GET", "/nfse/status").j();
    EXPECT_EQ(s["pronto"], c.pronto) << s.dump();
    EXPECT_EQ(s["certificado"]["diasRestantes"], c.dias);
    EXPECT_EQ(s["avisos"], c.avisos);
  }
}

TEST_F(ConfigNFSe, Diagnostico) {
  // With no settings saved there is nothing to test with, and the answer is a refusal that says
  // so.
  Resp sem = pedir("POST", "/nfse/diagnostico", "{}");
  EXPECT_EQ(sem.status, 400);
  EXPECT_TRUE(sem.j()["erro"].get<std::string>().starts_with("A nota fiscal ainda não está configurada")) << sem.corpo;

  // the tax fields still missing: the certificate is tried anyway, a lookup that issues nothing
  nfseCfgArq a = apoio_nfse::arquivoCompleto();
  a.tributacao.percentualTributosSN.reset();
  configurar(a);
  ASSERT_EQ(instalar(apoio_cert_nfse::pasta() + "/a1.pfx").status, 200);
  // Installing may not be counted, so the log is cleared just before the one request that is.
  servico().controle("DELETE", "/teste/pedidos");
  Resp ok = pedir("POST", "/nfse/diagnostico", "{}");
  EXPECT_EQ(ok.corpo, R"({"ok":true,"mensagem":"A Sefin Nacional aceitou o certificado."})" "\n");
  json log = servico().controle("GET", "/teste/pedidos");
  // Exactly one request reaches the service, a GET, so the test cannot have sent a note.
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_EQ(log[0]["metodo"], "GET");
  // The lookup uses an identifier with the all-nines number, far above those the tests issue,
  // under the clinic's own settings.
  EXPECT_EQ(log[0]["caminho"], "/SefinNacional/dps/" + idDPS(apoio_nfse::cfg(), 999999999999999LL));

  // a certificate of another authority: the service refuses the connection
  ASSERT_EQ(instalar(apoio_cert_nfse::pasta() + "/intruso.pfx").status, 200);
  Resp nao = pedir("POST", "/nfse/diagnostico", "{}");
  // A refused certificate is a valid outcome of the test, so the status stays 200 and "ok" carries
  // the result. Status 400 is for cases where the test could not be run, as below.
  EXPECT_EQ(nao.status, 200);
  EXPECT_EQ(nao.j()["ok"], false);
  EXPECT_TRUE(nao.j()["mensagem"].get<std::string>().starts_with("Falha na conexão segura com a Sefin")) << nao.corpo;

  // any other problem is the answer
  nfseCfgArq b = gravada();
  b.certificado.arquivo = "falta.pfx";
  // The settings now name a file that is not there, so the failure comes before any connection.
  ASSERT_TRUE(gravarCfgArq(b));
  Resp outro = pedir("POST", "/nfse/diagnostico", "{}");
  EXPECT_EQ(outro.status, 400);
  EXPECT_EQ(outro.j()["erro"], "o arquivo do certificado A1 não foi encontrado; instale de novo em Configurações → Nota fiscal");
}

TEST_F(ConfigNFSe, ListaDoWindows) {
  loja->falhaLista = "o serviço de certificados do Windows não respondeu";
  // A store that fails is reported to the page as unavailable, with its message and an empty list,
  // so the page can still read "certs".
  EXPECT_EQ(pedir("GET", "/nfse/certificados-windows").corpo,
            R"({"disponivel":false,"mensagem":"o serviço de certificados do Windows não respondeu","certs":[]})" "\n");
  loja->falhaLista.reset();

  json semCfg = pedir("GET", "/nfse/certificados-windows").j();
  EXPECT_EQ(semCfg["cnpj"], "");
  // Without a CNPJ in the settings there is nothing to compare with, so the field is absent
  // instead of false.
  EXPECT_FALSE(semCfg["certs"][0].contains("daClinica"));

  configurar();
  json l = pedir("GET", "/nfse/certificados-windows").j();
  EXPECT_EQ(l["disponivel"], true);
  EXPECT_EQ(l["cnpj"], "11222333000181");
  // The expired certificate and the one from another authority are listed too; it is choosing them
  // that is refused.
  ASSERT_EQ(l["certs"].size(), 5u);
  // The two flags are independent: "intruso" carries the clinic's CNPJ and so belongs to the
  // clinic, yet it gets the warning about its authority. A CNPJ is shown in full, while the CPF
  // 52998224725 is masked to its middle digits.
  struct Caso {
    const char* nome;
    json daClinica;
    std::string documento;
    bool naoICP;
  } casos[] = {
      {"ecnpj", true, "11222333000181", false},
      {"intruso", true, "11222333000181", true},
      {"outra", false, "11444777000161", false},
      {"cpf", false, "***.982.247-**", false},
      {"vencido", true, "11222333000181", false},
  };
  // Rows are matched by position, so casos must keep the order given to loja->nomes in SetUp.
  for (size_t i = 0; i < 5; ++i) {
    const auto& c = casos[i];
    SCOPED_TRACE(c.nome);
    json s = l["certs"][i];
    EXPECT_EQ(s["sha1"], LojaArquivos::sha1(c.nome));
    EXPECT_EQ(s["daClinica"], c.daClinica);
    EXPECT_EQ(s["documento"], c.documento);
    bool aviso = false;
    for (const auto& x : s["avisos"]) aviso = aviso || x == "Não é da ICP-Brasil: a Sefin não aceita.";
    // Compared in both directions: the warning must be there for "intruso" and absent for the
    // other four.
    EXPECT_EQ(aviso, c.naoICP);
  }
}

// Goes from an installed A1 file to a store certificate: first the refusals, which must change
// nothing, then a choice that replaces the file, and last a choice that must spare a file kept
// elsewhere.
TEST_F(ConfigNFSe, EscolherDoWindows) {
  configurar();
  ASSERT_EQ(instalar(apoio_cert_nfse::pasta() + "/a1.pfx").status, 200);
  // Reading the status here also loads the A1 certificate, so the later check shows that the new
  // choice replaces what was loaded.
  ASSERT_EQ(pedir("GET", "/nfse/status").j()["certificado"]["origem"], "arquivo");
  std::string antes = *lerArquivo(nfse + "/config.json");

  struct Recusa {
    const char* nome;
    std::optional<std::string> falhaAssinatura;
    std::string erro;
  } recusas[] = {
      {"outra", std::nullopt,
       "Este certificado é do CNPJ 11.444.777/0001-61, diferente do CNPJ da clínica na nota fiscal (11.222.333/0001-81). "
       "Use o certificado da clínica ou corrija o CNPJ em Configurações → Nota fiscal."},
      {"intruso", std::nullopt,
       "Este certificado não é da ICP-Brasil; a nota fiscal e a assinatura de documentos exigem um certificado "
       "ICP-Brasil (e-CNPJ ou e-CPF)."},
      {"ecnpj", "cancelado", textoErroCert("cancelado")},
  };
  for (const auto& c : recusas) {
    SCOPED_TRACE(c.nome);
    // Assigned on each pass, so the first two cases sign normally and are refused for what the
    // certificate is. The third has an acceptable certificate and fails just at the trial
    // signature.
    loja->falhaAssinatura = c.falhaAssinatura;
    Resp r = escolher(c.nome);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.j()["erro"], c.erro);
  }
  loja->falhaAssinatura.reset();
  Resp vencido = escolher("vencido");
  EXPECT_EQ(vencido.status, 400);
  // The rest of the message holds a date that depends on the day of the run, so just its beginning
  // is compared.
  EXPECT_TRUE(vencido.j()["erro"].get<std::string>().starts_with("Este certificado venceu em ")) << vencido.corpo;
  // After four refusals the A1 settings must still be as they were.
  EXPECT_EQ(*lerArquivo(nfse + "/config.json"), antes);

  Resp r = escolher("ecnpj");
  ASSERT_EQ(r.status, 200) << r.corpo;
  // Built again from the same file to get the expected values, since the subject, dates and
  // fingerprints come from a generated certificate.
  certRef ref = loja->montar("ecnpj")->ref();
  EXPECT_EQ(r.j(), (json{{"titular", ref.titular}, {"documento", "11222333000181"}, {"validoAte", ref.validoAte},
                         {"tipo", ref.tipo}, {"origem", "windows"}}));
  nfseCfgArq a = gravada();
  ASSERT_TRUE(a.certificado.windows);
  EXPECT_EQ(a.certificado.windows->sha1, ref.sha1);
  EXPECT_EQ(a.certificado.windows->sha256, ref.sha256);
  EXPECT_EQ(a.certificado.arquivo, "");
  // The old file name and its encrypted password must both go, or the settings would describe two
  // certificates at once.
  EXPECT_EQ(a.certificado.senhaCifrada, "");
  EXPECT_FALSE(fs::exists(nfse + "/certificado.pfx"));  // the A1 file it replaced
  EXPECT_EQ(pedir("GET", "/nfse/status").j()["certificado"]["origem"], "windows");
  json v = pedir("GET", "/nfse/config").j();
  EXPECT_EQ(v["cert"]["origem"], "windows");
  EXPECT_EQ(v["cert"]["documento"], "11222333000181");
  EXPECT_EQ(v["cert"]["emissor"], ref.emissor);
  // The exact number depends on when the certificate was made, so a range is checked: still valid,
  // and at most 400 days.
  EXPECT_GT(v["cert"]["dias"].get<long long>(), 0);
  EXPECT_LE(v["cert"]["dias"].get<long long>(), 400);

  // an A1 file configured by a path elsewhere is not deleted
  std::string fora = raiz + "/fora.pfx";
  fs::copy_file(apoio_cert_nfse::pasta() + "/a1.pfx", fora);
  // Goes back to an A1 file, now by an absolute path outside the settings folder, before choosing
  // from the store again.
  a.certificado.windows.reset();
  a.certificado.arquivo = fora;
  a.certificado.senha = "segredo";
  ASSERT_TRUE(gravarCfgArq(a));
  ASSERT_EQ(escolher("ecnpj").status, 200);
  // Compare the deletion above: certificado.pfx in the settings folder was the program's own copy,
  // whereas this file belongs to the user.
  EXPECT_TRUE(fs::exists(fora));
}

TEST_F(ConfigNFSe, EscolhaSemDocumentoEContaTrocada) {
  // no document configured: the certificate's becomes the clinic's
  configurar([] {
    auto a = apoio_nfse::arquivoCompleto();
    // With the CNPJ removed there is no document to compare, so a CPF certificate is not refused
    // as someone else's.
    a.prestador.cnpj.clear();
    return a;
  }());
  ASSERT_EQ(escolher("cpf").status, 200);
  // Here the CPF is taken over, unlike the A1 install in InstalarOA1, which leaves both documents
  // empty.
  EXPECT_EQ(gravada().prestador.cpf, "52998224725");
  EXPECT_EQ(gravada().prestador.cnpj, "");

  // the account switched while the PIN was typed: nothing is written anywhere
  std::string outra = raiz + "/outra-conta";
  // The hook fires during the trial signature, after the request has begun and before it saves.
  // Changing the settings folder there imitates another account becoming active in between.
  loja->antesDeAssinar = [&] { ::setenv("TAVIK_NFSE_DIR", outra.c_str(), 1); };
  std::string antes = *lerArquivo(nfse + "/config.json");
  Resp r = escolher("cpf");
  // The hook refers to a local of this test, while the store belongs to the fixture and lives
  // longer.
  loja->antesDeAssinar = nullptr;
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.j()["erro"],
            "A conta do Tavik mudou enquanto o certificado era conferido. Nada foi gravado; escolha o certificado de "
            "novo na conta certa.");
  // The path still points to the first account's folder; together with the next check it shows
  // that neither account was written to.
  EXPECT_EQ(*lerArquivo(nfse + "/config.json"), antes);
  EXPECT_FALSE(fs::exists(outra));
}
