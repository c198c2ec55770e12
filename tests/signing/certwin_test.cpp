// The device signer, the store's cache per data folder and the error kinds, over a scriptable
// store and device.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "data/pasta_conta.hpp"
#include "pades/sign/helpers.hpp"
#include "signing/certificados.hpp"
#include "tests/signing/apoio_cert.hpp"

using namespace apoio_cert;

namespace {

// The signers take a digest, not the document. This one is the 32 raw bytes of SHA-256, not
// hexadecimal.
std::string resumo256(std::string_view s) { return sign::calcularResumo(sign::Resumo::SHA256, {s}); }

// A device: signs with a key, or with another one, throws, or holds the call until released.
struct Dispositivo {
  // Signatures pass the signer's check only if this key pairs with the certificate given to
  // `signerWin`; both are "cpf" in the signer tests.
  std::shared_ptr<sign::AssinanteEVP> chave;
  std::string modo = "assinar";  // "assinar", "outra", "lancar", "segurar"
  std::mutex m;
  std::condition_variable cv;
  // Counts each call on entry, before `modo` is looked at, so calls that throw or are held count
  // too.
  int chamadas = 0;
  int soltas = 0;  // held calls that came back: the device must outlive them
  // Set it while holding `m` and then notify `cv`, or a held call may miss the change and sleep
  // on.
  bool liberado = false;

  // The returned function keeps a bare `this`, so the device must outlive each call made through
  // it, including one whose caller has already given up waiting.
  signerWin::Fazer fazer() {
    return [this](std::string r, sign::OpcoesAssinatura o) -> Resultado<std::string> {
      std::unique_lock l(m);
      ++chamadas;
      // Wakes a test that waits for `chamadas` to reach a number.
      cv.notify_all();
      if (modo == "lancar") throw std::runtime_error("driver caiu");
      if (modo == "segurar") {
        // Waiting gives `m` back, so the test can read the counts and set `liberado` while the
        // call is held.
        cv.wait(l, [&] { return liberado; });
        auto s = chave->assinar(r, o);
        ++soltas;
        cv.notify_all();
        return s;
      }
      // The signature is well formed but made with the "cnpj" key, so only a check against the
      // certificate's public key can tell it is wrong.
      if (modo == "outra") return sign::AssinanteEVP(chave_("cnpj").get()).assinar(r, o);
      return chave->assinar(r, o);
    };
  }
  // The member `chave` hides the helper function of that name inside this struct; this wrapper
  // reaches it by its qualified name.
  static std::shared_ptr<EVP_PKEY> chave_(const std::string& n) { return apoio_cert::chave(n); }
};

std::shared_ptr<Dispositivo> dispositivo(const std::string& nome = "cpf") {
  auto d = std::make_shared<Dispositivo>();
  d->chave = std::make_shared<sign::AssinanteEVP>(chave(nome).get());
  return d;
}

TEST(SignerWin, SignsAndChecksEverySignature) {
  auto d = dispositivo();
  signerWin s(X509_get0_pubkey(cert("cpf").get()), d->fazer());
  sign::OpcoesAssinatura pss;
  pss.pss = true;
  pss.sal = 32;
  // Runs once with the default options and once with PSS and a 32-byte salt, since the signer's
  // check must use the same options as the signature.
  for (auto o : {sign::OpcoesAssinatura{}, pss}) {
    auto r = s.assinar(resumo256("documento"), o);
    ASSERT_TRUE(r) << r.error().msg;
    EXPECT_TRUE(conferirAssinatura(X509_get0_pubkey(cert("cpf").get()), resumo256("documento"), *r, o));
  }
  // a digest of the wrong size never reaches the device
  auto curto = s.assinar(std::string(20, 'x'), {});
  ASSERT_FALSE(curto);
  EXPECT_EQ(curto.error().msg, "pedido de assinatura inválido (resumo com tamanho errado)");
  // The two calls are those of the loop above; the refused digest added none.
  EXPECT_EQ(d->chamadas, 2);
}

TEST(SignerWin, AnotherKeysSignatureIsNeverReturned) {
  auto d = dispositivo();
  d->modo = "outra";
  signerWin s(X509_get0_pubkey(cert("cpf").get()), d->fazer());
  // The device reports success here. The failure comes from the signer checking the result before
  // handing it over.
  auto r = s.assinar(resumo256("x"), {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().msg.starts_with("A assinatura devolvida pelo certificado do Windows não confere"));
  d->modo = "lancar";
  r = s.assinar(resumo256("x"), {});
  ASSERT_FALSE(r);
  // An exception thrown by the device becomes an ordinary error that ends with its text; it does
  // not escape from `assinar`.
  EXPECT_EQ(r.error().msg, "falha ao assinar com o certificado do Windows: driver caiu");
  // the turn came free after the failure
  d->modo = "assinar";
  EXPECT_TRUE(s.assinar(resumo256("x"), {}));
}

TEST(SignerWin, SecondSignatureWaitsAndGetsBusyWhileTheFirstTimesOut) {
  // `cwLimite` is global, so the old value is kept and put back for the tests that follow; one
  // second keeps this test short.
  auto antes = cwLimite;
  cwLimite = std::chrono::seconds(1);
  auto d = dispositivo();
  d->modo = "segurar";
  auto s = std::make_shared<signerWin>(X509_get0_pubkey(cert("cpf").get()), d->fazer());
  // Each thread writes only its own result and both are read after the joins, so they need no
  // lock.
  Resultado<std::string> primeira = falha(""), segunda = falha("");
  std::thread t1([&] { primeira = s->assinar(resumo256("1"), {}); });
  {
    std::unique_lock l(d->m);
    // The second thread starts only once the first call is inside the device. Without this wait
    // either one could take the turn, and the kinds expected below could be swapped.
    d->cv.wait(l, [&] { return d->chamadas == 1; });
  }
  std::thread t2([&] { segunda = s->assinar(resumo256("2"), {}); });
  // Both calls return while the device is still held, so they end by the time limit. Releasing the
  // device before the joins could let them succeed.
  t1.join();
  t2.join();
  {
    std::lock_guard l(d->m);
    d->liberado = true;
  }
  d->cv.notify_all();
  // Restored before the first fatal check, because a failed ASSERT leaves the function at once.
  cwLimite = antes;
  ASSERT_FALSE(primeira);
  ASSERT_FALSE(segunda);
  ASSERT_TRUE(erroComo<erroCert>(primeira.error()));
  EXPECT_EQ(erroComo<erroCert>(primeira.error())->tipo, "tempo");
  EXPECT_EQ(primeira.error().msg, textoErroCert("tempo"));
  ASSERT_TRUE(erroComo<erroCert>(segunda.error()));
  // The second starts later, so its limit ends after the first has timed out, and yet it is told
  // the device is busy: giving up on a call does not free the turn while the device still works on
  // it.
  EXPECT_EQ(erroComo<erroCert>(segunda.error())->tipo, "ocupado");
  std::unique_lock l(d->m);
  EXPECT_EQ(d->chamadas, 1);  // the second never reached the device
  // the timed-out call still runs on the device's task: it must end before the device goes
  d->cv.wait(l, [&] { return d->soltas == 1; });
}

TEST(ErroCert, KindsMessagesAndBatches) {
  // The code is written as eight hexadecimal digits, padded with zeros: 0x1234 becomes 0x00001234.
  EXPECT_EQ(novoErroCert("outro", 0x1234).msg, "O Windows não conseguiu assinar com o certificado (código 0x00001234).");
  EXPECT_EQ(novoErroCert("outro", 0).msg, "O Windows não conseguiu assinar com o certificado (código 0x00000000).");
  // Kinds with a wording of their own leave the code out; the 7 does not appear.
  EXPECT_EQ(novoErroCert("pin", 7).msg,
            "PIN do certificado incorreto. Atenção: depois de algumas tentativas erradas o token ou o cartão bloqueia.");
  EXPECT_EQ(tipoErroWindows(1223), "cancelado");
  EXPECT_EQ(tipoErroWindows(0x8010006C), "bloqueado");
  // A code without a known kind falls back to "outro", whose message shows the code.
  EXPECT_EQ(tipoErroWindows(0xDEADBEEF), "outro");
  for (const char* t : {"tempo", "ocupado", "ausente", "bloqueado", "programa", "nao-achado", "negado", "cancelado"}) {
    EXPECT_TRUE(erroCertDoLote(novoErroCert(t, 0))) << t;
    // The kind must still be found when the signing code has wrapped the error in another message.
    EXPECT_TRUE(erroCertDoLote(sign::envolver("failed to create signature", novoErroCert(t, 0)))) << t;
  }
  for (const char* t : {"pin", "nao-aceita", "outro"}) EXPECT_FALSE(erroCertDoLote(novoErroCert(t, 0))) << t;
  // An error that carries no `erroCert` at all is not one for the whole batch either.
  EXPECT_FALSE(erroCertDoLote(Erro("qualquer")));
}

// A store of the test certificates, with its own counts.
struct LojaTeste : lojaCertificados {
  // One certificate that can be used, one whose issuer is not ICP-Brasil and one whose key is not
  // RSA.
  std::vector<std::string> nomes = {"cpf", "cnpjcn", "ec"};
  std::map<std::string, std::string> trocar;  // sha1 -> another certificate's name
  int aberturas = 0, fechamentos = 0;
  // All the certificates share this device and its "cpf" key, so only the "cpf" certificate gives
  // signatures that pass the signer's check.
  std::shared_ptr<Dispositivo> d = dispositivo();

  std::shared_ptr<certWin> montar(const std::string& nome) {
    auto c = std::make_shared<certWin>();
    c->cert = cert(nome);
    c->provedor = "PKCS#11 teste";
    c->signer = std::make_shared<signerWin>(X509_get0_pubkey(c->cert.get()), d->fazer());
    // Closing only counts. The function holds a bare `this`, so the store must still exist when a
    // certificate is released.
    c->fechar = [this] { ++fechamentos; };
    c->cadeia = {cert("raiz")};
    return c;
  }
  Resultado<std::shared_ptr<certWin>> abrir(const std::string& sha1) override {
    // Counted before the search, so an opening that finds nothing counts as well.
    ++aberturas;
    for (auto& n : nomes)
      if (impressoes(derDe(cert(n).get())).sha1 == sha1) return montar(trocar.contains(sha1) ? trocar[sha1] : n);
    return std::unexpected(novoErroCert("nao-achado", 0));
  }
  Resultado<std::vector<std::shared_ptr<certWin>>> listar() override {
    std::vector<std::shared_ptr<certWin>> r;
    for (auto& n : nomes) r.push_back(montar(n));
    return r;
  }
};

class AbrirCertWin : public testing::Test {
 protected:
  std::shared_ptr<LojaTeste> loja = std::make_shared<LojaTeste>();
  void SetUp() override {
    definirLojaCertificados(loja);
    pasta("/dados/a");
  }
  void TearDown() override {
    // an opening in another folder releases what this test opened; the store knows no such
    // certificate, so nothing stays cached for the next test
    pasta("/dados/fim");
    // The lengths are those of SHA-1 and SHA-256 in hexadecimal, so the reference passes the
    // format check and the opening gets as far as the store.
    certRef nenhum{std::string(40, 'F'), std::string(64, 'F')};
    EXPECT_FALSE(abrirCertWin(nenhum));
    // Taken out only after that last opening, which needs this store to answer that nothing was
    // found.
    definirLojaCertificados(nullptr);
    pcPublicar(PcEstado{});
  }
  static void pasta(const std::string& p) {
    PcEstado e;
    e.modo = 1;
    e.pasta = p;
    pcPublicar(e);
  }
  // The provider is empty, so the kind in the reference can come only from the certificate's
  // policy.
  static certRef ref(const std::string& nome) { return certWin{cert(nome), {}, "", nullptr, nullptr}.ref(); }
};

TEST_F(AbrirCertWin, OpensOnceAndCachesPerFolder) {
  certRef r = ref("cpf");
  auto a = abrirCertWin(r);
  ASSERT_TRUE(a) << a.error().msg;
  auto b = abrirCertWin(r);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(loja->aberturas, 1);
  EXPECT_TRUE((*a)->signer->assinar(resumo256("y"), {}));
  // another folder: what the first one opened is released, even for the same certificate
  pasta("/dados/b");
  auto c = abrirCertWin(r);
  ASSERT_TRUE(c);
  // `a` still holds the first object, so its address cannot have been reused: a different pointer
  // means a new opening.
  EXPECT_NE(a->get(), c->get());
  EXPECT_EQ(loja->aberturas, 2);
  // The count rises although `a` still shares the object, so the release calls `fechar` itself and
  // does not wait for the last owner to go.
  EXPECT_EQ(loja->fechamentos, 1);
}

TEST_F(AbrirCertWin, BadReferencesAndMismatches) {
  certRef minusc = ref("cpf");
  for (auto& ch : minusc.sha1) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  auto r = abrirCertWin(minusc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "referência do certificado do Windows inválida; escolha o certificado de novo");
  // Lower-case hexadecimal is refused on its form alone, before the store is asked.
  EXPECT_EQ(loja->aberturas, 0);

  certRef outro256 = ref("cpf");
  // Picks a digit that surely differs from the first one and is still upper-case hexadecimal, so
  // the reference is well formed but wrong.
  outro256.sha256[0] = outro256.sha256[0] == 'A' ? 'B' : 'A';
  r = abrirCertWin(outro256);
  ASSERT_FALSE(r);
  EXPECT_EQ(erroComo<erroCert>(r.error())->tipo, "nao-achado");
  // The SHA-1 matched, so the store did open the certificate; the SHA-256 mismatch shows only
  // afterwards, and what was opened must be closed.
  EXPECT_EQ(loja->fechamentos, 1);

  r = abrirCertWin(ref("ec"));
  ASSERT_FALSE(r);
  EXPECT_EQ(erroComo<erroCert>(r.error())->tipo, "nao-aceita");
  // The EC certificate is also opened first and then refused for its key, which makes the second
  // closing.
  EXPECT_EQ(loja->fechamentos, 2);
}

TEST_F(AbrirCertWin, ChoosingChecksIssuerAndOpens) {
  // The store has this certificate, so the refusal comes from its issuer, "Outra", and no
  // certificate is handed back.
  Escolha e = escolherCertWin(ref("cnpjcn").sha1);
  EXPECT_EQ(e.cert, nullptr);
  EXPECT_TRUE(e.msg.starts_with("Este certificado não é da ICP-Brasil")) << e.msg;
  e = escolherCertWin(std::string(40, 'F'));
  EXPECT_EQ(e.msg, textoErroCert("nao-achado"));
  e = escolherCertWin(ref("cpf").sha1);
  ASSERT_NE(e.cert, nullptr) << e.msg;
  EXPECT_EQ(e.ref.sha1, ref("cpf").sha1);
  EXPECT_EQ(e.ref.tipo, "A3");
  // Goes through the device and the signer's check, and passes because the device's key is the one
  // of "cpf".
  EXPECT_TRUE(assinaturaDeTeste(*e.cert));
  nlohmann::json j = e.ref;
  EXPECT_EQ(j.dump().substr(0, 8), "{\"docNum");  // nlohmann sorts; the members are all there
  EXPECT_EQ(j.size(), 8u);
  // Reading the JSON back must keep the SHA-256, which a later opening compares with the
  // certificate.
  EXPECT_EQ(j.get<certRef>().sha256, e.ref.sha256);
}

TEST_F(AbrirCertWin, RecordOverADeviceCertificate) {
  auto n = certNFSeDoWindows(ref("cpf"));
  ASSERT_TRUE(n) << n.error().msg;
  EXPECT_TRUE(n->windows);
  EXPECT_EQ(n->tipo, "A3");
  EXPECT_EQ(n->titular, "MARIA DENTISTA:98765432100");
  EXPECT_EQ(n->docNum, "12345678901");
  EXPECT_EQ(n->cadeia.size(), 1u);      // it reached the root: nothing fetched
  EXPECT_EQ(n->tls.der.size(), 1u);     // the self-issued root is not sent
  EXPECT_EQ(n->tls.esquemas, (std::vector<uint16_t>{0x0401, 0x0501, 0x0601}));
  ASSERT_TRUE(n->signer);
  EXPECT_TRUE(n->signer->assinar(resumo256("nota"), {}));
  // Hashes of the wrong length give an error, not a record with empty fields.
  EXPECT_FALSE(certNFSeDoWindows(certRef{"abc", "def"}));
}

}  // namespace
