// The PKCS #11 store over a SoftHSM2 token made by the test (softhsm2-util, objects loaded with
// OpenSC's pkcs11-tool), with the fake pinentry answering the PIN.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "signing/certificados.hpp"
#include "tests/signing/apoio_assinatura.hpp"
#include "tests/pades/apoio_pades.hpp"
#include "signing/certwin_linux.hpp"
#include "tests/signing/apoio_cert.hpp"

using namespace apoio_cert;

namespace {

// Creates a SoftHSM token with RSA and EC material, then drives lojaPkcs11 against it, first
// directly and then through the professionals' routes. The configuration is written and exported
// during static initialisation, the token is filled once for the suite, and each test gets its own
// store and pinentry log. Counting the PIN requests in that log is how the tests tell whether a
// login was kept, repeated or never attempted. The last test needs no token: it checks how return
// codes become error kinds.
const char* modulo = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so";

// SoftHSM reads its configuration when p11-kit first initialises it: set before any test runs.
const std::string pastaHSM = [] {
  std::string p = apoio::pastaTemporaria("softhsm");
  // The folder named by tokendir has to exist before softhsm2-util creates a token in it.
  std::filesystem::create_directories(p + "/tokens");
  gravar(p + "/softhsm2.conf", "directories.tokendir = " + p + "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n");
  ::setenv("SOFTHSM2_CONF", (p + "/softhsm2.conf").c_str(), 1);
  return p;
}();

class Pkcs11 : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Google Test runs this again on each --gtest_repeat round. Without the guard, --free would
    // initialise another token with the same label and load the objects twice.
    static bool feito = false;
    if (feito) return;
    feito = true;
    auto r = [](std::vector<std::string> a) {
      auto s = apoio::rodar(a);
      // A failed command is recorded but does not stop the others, so the first failure reported
      // is the one to look at.
      if (s.status != 0) ADD_FAILURE() << a[0] << " " << a[1] << " falhou";
    };
    r({"softhsm2-util", "--init-token", "--free", "--label", "tavik", "--pin", "1234", "--so-pin", "5678"});
    auto objeto = [&](const std::string& arquivo, const std::string& tipo, const std::string& id) {
      r({"pkcs11-tool", "--module", modulo, "--token-label", "tavik", "--login", "--pin", "1234", "--write-object",
         arquivo, "--type", tipo, "--id", id});
    };
    for (std::string n : {"cpf", "ec"}) {
      r({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", pasta() + "/" + n + ".key", "-outform", "DER", "-out",
         pastaHSM + "/" + n + ".key.der"});
    }
    for (std::string n : {"cpf", "ec", "cnpj", "raiz"})
      r({"openssl", "x509", "-in", pasta() + "/" + n + ".pem", "-outform", "DER", "-out", pastaHSM + "/" + n + ".der"});
    // A private key and its certificate share an id, the usual PKCS #11 way to pair them: 01 for
    // cpf, 03 for ec. The root under 09 is there to complete the chain.
    objeto(pastaHSM + "/cpf.key.der", "privkey", "01");
    objeto(pastaHSM + "/cpf.der", "cert", "01");
    objeto(pastaHSM + "/ec.key.der", "privkey", "03");
    objeto(pastaHSM + "/ec.der", "cert", "03");
    objeto(pastaHSM + "/cnpj.der", "cert", "02");  // no key object for this one
    objeto(pastaHSM + "/raiz.der", "cert", "09");
  }
  void SetUp() override {
    // A new log for each test, so the count of PIN requests starts from zero. The counter is
    // static because the fixture object is rebuilt every time.
    log = pastaHSM + "/pinentry-" + std::to_string(++contador) + ".log";
    ::setenv("TAVIK_PINENTRY_LOG", log.c_str(), 1);
    ::setenv("TAVIK_PINENTRY_MODO", "pin:1234", 1);
  }
  // Takes each line of the log as one PIN request.
  int pedidosDePIN() {
    std::string t = apoio::lerTudo(log);
    return int(std::count(t.begin(), t.end(), '\n'));
  }
  lojaPkcs11 loja{std::string(TAVIK_FONTES) + "/tests/fakes/pinentry"};
  std::string log;
  static inline int contador = 0;
  // Hashes the DER of the test certificate, the same computation the tests apply to what the store
  // lists, so the two can be compared.
  static std::string sha1(const std::string& n) { return impressoes(derDe(cert(n).get())).sha1; }
  static std::string resumo(std::string_view s) { return sign::calcularResumo(sign::Resumo::SHA256, {s}); }
};

TEST_F(Pkcs11, ListsAndOpensByFingerprint) {
  auto l = loja.listar();
  ASSERT_TRUE(l) << l.error().msg;
  std::vector<std::string> achados;
  for (auto& c : *l) achados.push_back(impressoes(derDe(c->cert.get())).sha1);
  EXPECT_NE(std::find(achados.begin(), achados.end(), sha1("cpf")), achados.end());
  ASSERT_FALSE(l->empty());
  EXPECT_TRUE((*l)[0]->provedor.starts_with("PKCS#11 SoftHSM project tavik")) << (*l)[0]->provedor;
  EXPECT_EQ(tipoCert(cert("cnpj").get(), (*l)[0]->provedor), "A3");
  auto w = loja.abrir(sha1("cpf"));
  ASSERT_TRUE(w) << w.error().msg;
  ASSERT_EQ((*w)->cadeia.size(), 1u);  // the root, from the token itself
  EXPECT_EQ(X509_cmp((*w)->cadeia[0].get(), cert("raiz").get()), 0);
  (*w)->fechar();
}

TEST_F(Pkcs11, Pkcs1AndPssSignaturesVerifyWithOpenssl) {
  auto w = loja.abrir(sha1("cpf"));
  ASSERT_TRUE(w) << w.error().msg;
  std::string dados = "receita assinada no token";
  gravar(pastaHSM + "/dados.txt", dados);
  apoio::rodar({"openssl", "x509", "-in", pasta() + "/cpf.pem", "-pubkey", "-noout", "-out", pastaHSM + "/pub.pem"});
  sign::OpcoesAssinatura pss;
  pss.pss = true;
  // One open certificate signs with both paddings. The signer receives the SHA-256 digest, while
  // openssl hashes the file itself, so agreement also proves that the right digest was signed.
  for (auto o : {sign::OpcoesAssinatura{}, pss}) {
    auto s = (*w)->signer->assinar(resumo(dados), o);
    ASSERT_TRUE(s) << s.error().msg;
    gravar(pastaHSM + "/sig.bin", *s);
    std::vector<std::string> v = {"openssl", "dgst", "-sha256", "-verify", pastaHSM + "/pub.pem", "-signature",
                                  pastaHSM + "/sig.bin"};
    // The salt of 32 bytes equals the SHA-256 digest length. Naming it makes openssl refuse a
    // signature made with another salt length.
    if (o.pss) v.insert(v.end(), {"-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:32"});
    v.push_back(pastaHSM + "/dados.txt");
    EXPECT_EQ(apoio::rodar(v).status, 0) << (o.pss ? "PSS" : "PKCS#1");
  }
  EXPECT_EQ(pedidosDePIN(), 1);  // logged in once
  (*w)->fechar();
}

TEST_F(Pkcs11, WrongPinAndCancel) {
  ::setenv("TAVIK_PINENTRY_MODO", "pin:9999", 1);
  // Opening succeeds although the pinentry would give a wrong PIN: the PIN is asked for only when
  // signing.
  auto w = loja.abrir(sha1("cpf"));
  ASSERT_TRUE(w);
  auto s = (*w)->signer->assinar(resumo("x"), {});
  ASSERT_FALSE(s);
  ASSERT_TRUE(erroComo<erroCert>(s.error()));
  EXPECT_EQ(erroComo<erroCert>(s.error())->tipo, "pin");
  ::setenv("TAVIK_PINENTRY_MODO", "cancelar", 1);
  s = (*w)->signer->assinar(resumo("x"), {});
  ASSERT_FALSE(s);
  EXPECT_EQ(erroComo<erroCert>(s.error())->tipo, "cancelado");
  ::setenv("TAVIK_PINENTRY_MODO", "pin:1234", 1);
  EXPECT_TRUE((*w)->signer->assinar(resumo("x"), {}));
  // Wrong, cancelled, right: one request for each call. A refused PIN is neither retried within
  // the call nor remembered for the next.
  EXPECT_EQ(pedidosDePIN(), 3);
  (*w)->fechar();
}

TEST_F(Pkcs11, SessionsClosedUnderneathGiveAbsentThenLogInAgain) {
  auto w = loja.abrir(sha1("cpf"));
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->signer->assinar(resumo("1"), {}));
  // the same library p11-kit loaded: its sessions are closed behind the store's back
  void* h = ::dlopen(modulo, RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD returns null unless the library is already in the process, so a handle here means
  // the same instance, with the same sessions, that the store uses.
  ASSERT_NE(h, nullptr);
  auto obter = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(::dlsym(h, "C_GetFunctionList"));
  CK_FUNCTION_LIST_PTR f = nullptr;
  ASSERT_EQ(obter(&f), CKR_OK);
  CK_ULONG n = 0;
  // The first call, with a null list, only gives the number of slots; the second fills the vector
  // sized from it.
  f->C_GetSlotList(CK_TRUE, nullptr, &n);
  std::vector<CK_SLOT_ID> slots(n);
  f->C_GetSlotList(CK_TRUE, slots.data(), &n);
  // Closing an application's last session with a token also logs it out, so a new session alone
  // will not be enough to sign.
  for (auto s : slots) f->C_CloseAllSessions(s);
  ::dlclose(h);
  // The first signature afterwards reports "ausente" instead of retrying by itself. The next call
  // opens a session and logs in again, hence two PIN requests in total.
  auto s = (*w)->signer->assinar(resumo("2"), {});
  ASSERT_FALSE(s);
  EXPECT_EQ(erroComo<erroCert>(s.error())->tipo, "ausente");
  EXPECT_TRUE((*w)->signer->assinar(resumo("3"), {}));
  EXPECT_EQ(pedidosDePIN(), 2);
  (*w)->fechar();
}

TEST_F(Pkcs11, NoKeyObjectAndEcdsaAreRefused) {
  // The EC certificate is refused on opening, although its key is on the token. The one without a
  // key object opens normally and fails only when asked to sign.
  auto ec = loja.abrir(sha1("ec"));
  ASSERT_FALSE(ec);
  EXPECT_EQ(erroComo<erroCert>(ec.error())->tipo, "nao-aceita");
  auto semChave = loja.abrir(sha1("cnpj"));
  ASSERT_TRUE(semChave) << semChave.error().msg;
  auto s = (*semChave)->signer->assinar(resumo("x"), {});
  ASSERT_FALSE(s);
  EXPECT_EQ(erroComo<erroCert>(s.error())->tipo, "nao-achado");
  auto nenhum = loja.abrir(std::string(40, 'A'));
  ASSERT_FALSE(nenhum);
  EXPECT_EQ(erroComo<erroCert>(nenhum.error())->tipo, "nao-achado");
}

// The professionals' routes over the token: the store in use is this test's, and what the routes
// opened is released at the end (a session left logged in would spare the next test its PIN).
struct TokenNasRotas : apoio_assinatura::Rotas {
  // The deleter does nothing because the fixture owns the store. The test's local TokenNasRotas is
  // destroyed before the fixture, so the pointer does not outlive its target.
  explicit TokenNasRotas(lojaPkcs11& l) { definirLojaCertificados(std::shared_ptr<lojaCertificados>(&l, [](auto*) {})); }
  ~TokenNasRotas() {
    abrirPasta(raiz + "/fim");
    // Forty and sixty-four F's have the shape of SHA-1 and SHA-256 fingerprints but match no
    // certificate here. The request has to come before the store is taken out on the next line.
    certRef nenhum{std::string(40, 'F'), std::string(64, 'F')};
    (void)abrirCertWin(nenhum);
    definirLojaCertificados(nullptr);
  }
  apoio_assinatura::Resp usar(const std::string& prof, const std::string& sha1) {
    return pedir("POST", "/assinatura/usar-windows", {{"prof", prof}}, nlohmann::json{{"sha1", sha1}}.dump());
  }
};

std::string minusculo(std::string s) {
  // The cast matters: std::tolower is undefined for a negative char.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(Pkcs11, TokenEscolhidoTrocaOA1EAssinaComUmPIN) {
  TokenNasRotas t(loja);
  t.equipe(nlohmann::json::array({{{"id", "pr1"}, {"cpf", "123.456.789-01"}}}));
  // An A1 file is installed first so that choosing the token has something to replace; its .pfx
  // must be gone afterwards.
  ASSERT_EQ(t.instalar("pr1", t.a1("a1.pfx")).status, 200);
  ASSERT_TRUE(std::filesystem::exists(t.pastaAssin() + "/pr1.pfx"));

  auto lista = nlohmann::json::parse(t.pedir("GET", "/assinatura/certificados-windows", {}).corpo);
  EXPECT_EQ(lista["disponivel"], true);
  std::map<std::string, nlohmann::json> porSha1;
  for (auto& c : lista["certs"]) porSha1[c["sha1"]] = c;
  ASSERT_TRUE(porSha1.contains(sha1("cpf")) && porSha1.contains(sha1("cnpj"))) << lista.dump();
  EXPECT_EQ(porSha1[sha1("cpf")]["serve"], true);
  EXPECT_EQ(porSha1[sha1("cnpj")]["serve"], false);
  EXPECT_EQ(porSha1[sha1("cnpj")]["avisos"].back(), "É de empresa (e-CNPJ): não serve para assinar receitas e atestados.");

  // One digit short, 39 instead of 40, is refused as malformed. The full fingerprint is then
  // accepted in lowercase.
  auto curto = t.usar("pr1", sha1("cpf").substr(1));
  EXPECT_EQ(curto.status, 400);
  EXPECT_EQ(curto.corpo, "pedido inválido\n");
  auto r = t.usar("pr1", minusculo(sha1("cpf")));
  ASSERT_EQ(r.status, 200) << r.corpo;
  auto j = nlohmann::json::parse(r.corpo);
  EXPECT_EQ(j["origem"], "windows");
  EXPECT_EQ(j["tipo"], "A3");
  EXPECT_EQ(j["cpf"], "***.456.789-**");
  EXPECT_EQ(j["cadeiaCompleta"], true);
  EXPECT_EQ(pedidosDePIN(), 1);  // the test signature asked it
  EXPECT_FALSE(std::filesystem::exists(t.pastaAssin() + "/pr1.pfx"));

  std::vector<std::future<apoio_assinatura::Resp>> docs;
  for (int i = 0; i < 8; ++i) {
    apoio_pades::OpcoesPDF o;
    o.objetos = 10 + i;
    // The options are captured by value, since o ends with each turn of the loop while the task
    // may still be running. The differing object counts give eight distinct PDFs.
    docs.push_back(std::async(std::launch::async, [&t, o] { return t.assinar("pr1", apoio_pades::pdfClassico(o)); }));
  }
  for (size_t i = 0; i < docs.size(); ++i) {
    auto d = docs[i].get();
    ASSERT_EQ(d.status, 200) << d.corpo;
    std::string arq = pastaHSM + "/token-" + std::to_string(i) + ".pdf";
    gravar(arq, d.corpo);
    auto sig = apoio::rodar({"pdfsig", "-nocert", arq});
    EXPECT_NE(sig.texto.find("Signature is Valid"), std::string::npos) << sig.texto;
    EXPECT_NE(sig.texto.find("ETSI.CAdES.detached"), std::string::npos) << sig.texto;
  }
  // Still the single request from the test signature: eight signatures started in parallel share
  // that login.
  EXPECT_EQ(pedidosDePIN(), 1);
}

TEST_F(Pkcs11, TokenDeOutraPessoaEOCadastroSemCPF) {
  TokenNasRotas t(loja);
  // pr1 is registered with a CPF other than the certificate's, pr3 with only four digits, and pr2
  // is left out. Only the first gives a full number to compare, so only that one is refused for
  // the CPF.
  t.equipe(nlohmann::json::array({{{"id", "pr1"}, {"cpf", "987.654.321-00"}}, {{"id", "pr3"}, {"cpf", "1234"}}}));
  auto outra = t.usar("pr1", sha1("cpf"));
  EXPECT_EQ(outra.status, 400);
  EXPECT_EQ(outra.corpo,
            "Este e-CPF é de outra pessoa (CPF ***.456.789-**), não do profissional (CPF ***.654.321-** no cadastro). "
            "Escolha o certificado dele.\n");
  EXPECT_EQ(pedidosDePIN(), 0);  // refused before the test signature
  EXPECT_FALSE(std::filesystem::exists(t.pastaAssin() + "/assinatura.json"));
  EXPECT_EQ(t.usar("pr2", sha1("cpf")).status, 200);  // not in the team list
  EXPECT_EQ(t.usar("pr3", sha1("cpf")).status, 200);  // fewer than 11 digits registered
  auto cnpj = t.usar("pr2", sha1("cnpj"));
  EXPECT_EQ(cnpj.status, 400);
  EXPECT_TRUE(cnpj.corpo.starts_with("Este certificado é de empresa (e-CNPJ).")) << cnpj.corpo;
}

TEST_F(Pkcs11, TokenQueAgoraTemOutroCPF) {
  TokenNasRotas t(loja);
  std::filesystem::create_directories(t.pastaAssin());
  // The record is written by hand with both fingerprints of the real certificate but another CPF.
  // The certificate is therefore found, and the CPF alone causes the refusal.
  gravar(t.pastaAssin() + "/assinatura.json",
         nlohmann::json{{"pr1", {{"arquivo", ""}, {"senhaCifrada", ""}, {"titular", "MARIA"}, {"cpf", "00099988877"},
                                 {"emissor", "Raiz de Teste"}, {"validoAte", "2030-01-01"}, {"cadeia", 1},
                                 {"origem", "windows"}, {"sha1", sha1("cpf")},
                                 {"sha256", impressoes(derDe(cert("cpf").get())).sha256}, {"tipo", "A3"}}}}
             .dump());
  auto r = t.assinar("pr1", apoio_pades::pdfClassico());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.corpo, "O certificado do Windows não é mais o deste profissional; escolha o certificado de novo.\n");
}

TEST_F(Pkcs11, ContaTrocadaEnquantoOTokenEsperaOPIN) {
  TokenNasRotas t(loja);
  std::string arqPIN = pastaHSM + "/pin-" + std::to_string(contador);
  ::setenv("TAVIK_PINENTRY_MODO", ("esperar:" + arqPIN).c_str(), 1);
  auto pedido = std::async(std::launch::async, [&] { return t.usar("pr1", sha1("cpf")); });
  // The logged PIN request shows that the route is already waiting on the token. Only then is the
  // account folder changed, and the PIN file written after that lets the request finish under the
  // new account.
  ASSERT_TRUE(apoio::esperar([&] { return pedidosDePIN() == 1; }, std::chrono::seconds(60)));
  std::string outra = t.raiz + "/outra";
  std::filesystem::create_directories(outra);
  t.abrirPasta(outra);
  gravar(arqPIN, "1234");
  auto r = pedido.get();
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.corpo,
            "A conta do Tavik mudou enquanto o certificado era conferido. Nada foi gravado; escolha o certificado de "
            "novo na conta certa.\n");
  // Neither the old account nor the new one may receive anything from the interrupted choice.
  EXPECT_FALSE(std::filesystem::exists(t.pastaAssin()));
  EXPECT_FALSE(std::filesystem::exists(outra + "/Assinatura"));
}

TEST(CwErro, ReturnValuesToKinds) {
  struct Caso {
    CK_RV rv;
    const char* tipo;
  } casos[] = {{CKR_PIN_INCORRECT, "pin"}, {CKR_PIN_LEN_RANGE, "pin"}, {CKR_PIN_LOCKED, "bloqueado"},
               {CKR_PIN_EXPIRED, "bloqueado"}, {CKR_TOKEN_NOT_PRESENT, "ausente"}, {CKR_SESSION_CLOSED, "ausente"},
               {CKR_FUNCTION_CANCELED, "cancelado"}, {CKR_MECHANISM_INVALID, "nao-aceita"},
               {CKR_KEY_FUNCTION_NOT_PERMITTED, "negado"}, {CKR_OBJECT_HANDLE_INVALID, "nao-achado"},
               {CKR_GENERAL_ERROR, "outro"}};
  for (auto& c : casos) EXPECT_EQ(erroComo<erroCert>(cwErro(c.rv))->tipo, c.tipo) << c.rv;
  // CKR_GENERAL_ERROR is 5, shown as eight hexadecimal digits.
  EXPECT_EQ(cwErro(CKR_GENERAL_ERROR).msg, "O Windows não conseguiu assinar com o certificado (código 0x00000005).");
}

}  // namespace
