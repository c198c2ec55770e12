// Issuer chains fetched from an AIA server on 127.0.0.1 (with the address check replaced), the
// production check refusing it, and the holder's name.
#include <gtest/gtest.h>
#include <httplib.h>

#include <openssl/pkcs7.h>
#include <openssl/x509_vfy.h>

#include <atomic>

#include "signing/cadeia.hpp"
#include "tests/apoio/servidor_local.hpp"
#include "tests/signing/apoio_cert.hpp"

using namespace apoio_cert;

namespace {

TEST(NomeTitular, UpToTheColon) {
  EXPECT_EQ(nomeTitular("MARIA DENTISTA:98765432100"), "MARIA DENTISTA");
  EXPECT_EQ(nomeTitular(":12345678901"), ":12345678901");
  EXPECT_EQ(nomeTitular("SEM DOCUMENTO"), "SEM DOCUMENTO");
}

TEST(SoEnderecoPublico, PrivateAndSpecialAddressesAreRefused) {
  for (const char* a : {"127.0.0.1", "10.0.0.5", "192.168.1.1", "172.16.0.1", "169.254.1.1", "100.64.0.1", "0.0.0.0",
                        "224.0.0.1", "::1", "::", "fe80::1", "fc00::1", "ff02::1", "::ffff:127.0.0.1", "localhost"}) {
    auto r = soEnderecoPublico(a, 80);
    ASSERT_FALSE(r) << a;
    EXPECT_EQ(r.error().msg, "endereço do emissor fora da internet: não buscado");
  }
  for (const char* a : {"100.128.0.1", "100.63.255.255", "200.160.2.3", "2001:db8::1", "172.32.0.1"})
    EXPECT_TRUE(soEnderecoPublico(a, 443)) << a;
}

// An AIA server: the intermediate as DER, the root in a certs-only CMS beside another
// certificate, and an answer past 1 MiB. Certificates pointing at it are made after it listens.
struct ServidorAIA {
  apoio::ServidorLocal<> local;
  std::atomic<int> pedidos{0};
  std::string pasta = apoio::pastaTemporaria("aia");
  std::string interDer, raizP7c;

  ServidorAIA() {
    local.srv.Get(R"(/(.*))", [this](const httplib::Request& q, httplib::Response& r) {
      ++pedidos;
      if (q.path == "/inter.der") r.set_content(interDer, "application/pkix-cert");
      else if (q.path == "/raiz.p7c") r.set_content(raizP7c, "application/pkcs7-mime");
      else if (q.path == "/grande") r.set_content(interDer + std::string(1100000, '\0'), "application/pkix-cert");
      else r.status = 404;
    });
    EXPECT_TRUE(local.iniciar());
    auto ext = [&](const std::string& caminho, bool ca) {
      return "[e]\nauthorityInfoAccess=caIssuers;URI:" + local.url(caminho) + "\n" +
             (ca ? "basicConstraints=critical,CA:TRUE\n" : "");
    };
    // the intermediate's key is the "cnpj" test key; the leaf's, the "cpf" one
    const std::string empresa = "/C=BR/O=ICP-Brasil/CN=CLINICA SORRISO LTDA",
                      pessoa = "/C=BR/O=ICP-Brasil/CN=MARIA DENTISTA:98765432100";
    auto inter = emitir(chave("cnpj").get(), empresa, cert("raiz").get(), chave("raiz").get(), 30, ext("/raiz.p7c", true), "e");
    auto folha = emitir(chave("cpf").get(), pessoa, inter.get(), chave("cnpj").get(), 30, ext("/inter.der", false), "e");
    auto grande = emitir(chave("cpf").get(), pessoa, inter.get(), chave("cnpj").get(), 30, ext("/grande", false), "e");
    gravarPEM(pasta + "/inter.pem", inter.get());
    gravarPEM(pasta + "/folha.pem", folha.get());
    gravarPEM(pasta + "/grande.pem", grande.get());
    unsigned char* der = nullptr;
    int n = i2d_X509(inter.get(), &der);
    interDer.assign(reinterpret_cast<char*>(der), size_t(n));
    OPENSSL_free(der);
    // certificates only, another before the root, as a CA publishes them
    PKCS7* p7 = PKCS7_new();
    PKCS7_set_type(p7, NID_pkcs7_signed);
    PKCS7_content_new(p7, NID_pkcs7_data);
    PKCS7_add_certificate(p7, cert("alheia").get());
    PKCS7_add_certificate(p7, cert("raiz").get());
    der = nullptr;
    n = i2d_PKCS7(p7, &der);
    raizP7c.assign(reinterpret_cast<char*>(der), size_t(n));
    OPENSSL_free(der);
    PKCS7_free(p7);
  }
  sign::Certificado ler(const std::string& nome) {
    BIO* b = BIO_new_file((pasta + "/" + nome + ".pem").c_str(), "r");
    X509* c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    return sign::adotarCertificado(c);
  }
};

// OpenSSL's own verdict on the leaf, trusting `raiz` alone and given `outros` on the way.
bool opensslConfirma(X509* folha, X509* raiz, std::vector<X509*> outros = {}) {
  X509_STORE* confiaveis = X509_STORE_new();
  X509_STORE_add_cert(confiaveis, raiz);
  STACK_OF(X509)* caminho = sk_X509_new_null();
  for (X509* o : outros) sk_X509_push(caminho, o);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, confiaveis, folha, caminho);
  bool ok = X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  sk_X509_free(caminho);
  X509_STORE_free(confiaveis);
  return ok;
}

class Cadeia : public testing::Test {
 protected:
  void SetUp() override {
    definirConferirEmissor([](const std::string& host, int) -> Resultado<void> {
      if (host != "127.0.0.1") return falha("só o servidor do teste");
      return {};
    });
  }
  void TearDown() override { definirConferirEmissor({}); }
};

TEST_F(Cadeia, FetchesDerAndCmsAnswersAndAgreesWithOpenssl) {
  ServidorAIA s;
  auto folha = s.ler("folha");
  auto lista = completarCadeia(folha.get(), {});
  ASSERT_EQ(lista.size(), 3u);  // the intermediate, then both certificates of the CMS answer
  EXPECT_EQ(X509_cmp(lista[0].get(), s.ler("inter").get()), 0);
  EXPECT_EQ(s.pedidos.load(), 2);
  EXPECT_TRUE(cadeiaAteRaiz(folha.get(), lista));
  EXPECT_TRUE(opensslConfirma(folha.get(), cert("raiz").get(), {s.ler("inter").get()}));
  // without the root the chain does not reach one, as openssl says too
  EXPECT_FALSE(cadeiaAteRaiz(folha.get(), {lista[0]}));
  EXPECT_FALSE(opensslConfirma(folha.get(), s.ler("inter").get()));
}

TEST_F(Cadeia, KnownIssuerAndSelfIssuedNeedNoFetch) {
  ServidorAIA s;
  auto lista = completarCadeia(s.ler("folha").get(), {s.ler("inter"), cert("raiz")});
  EXPECT_EQ(lista.size(), 2u);
  auto raiz = cert("raiz");
  EXPECT_EQ(completarCadeia(raiz.get(), {}).size(), 0u);
  EXPECT_EQ(s.pedidos.load(), 0);
}

TEST_F(Cadeia, SameNameWithAnotherKeyIsNoIssuer) {
  ServidorAIA s;
  // "cnpj" carries another subject; an impostor with the intermediate's name but another key:
  auto impostor = emitir(chave("ec").get(), "/C=BR/O=ICP-Brasil/CN=CLINICA SORRISO LTDA", cert("raiz").get(),
                         chave("raiz").get(), 30, "[e]\nbasicConstraints=critical,CA:TRUE\n", "e");
  ASSERT_TRUE(impostor);
  EXPECT_FALSE(cadeiaAteRaiz(s.ler("folha").get(), {impostor, cert("raiz")}));
  auto lista = completarCadeia(s.ler("folha").get(), {impostor});
  EXPECT_GE(s.pedidos.load(), 1);  // the impostor did not stop the fetch
  EXPECT_TRUE(cadeiaAteRaiz(s.ler("folha").get(), lista));
}

TEST_F(Cadeia, AnswerPastOneMebibyteGivesNothing) {
  ServidorAIA s;
  EXPECT_TRUE(completarCadeia(s.ler("grande").get(), {}).empty());
  EXPECT_EQ(s.pedidos.load(), 1);
}

TEST(CadeiaProducao, LocalAddressesAreNeverReached) {
  ServidorAIA s;
  EXPECT_TRUE(completarCadeia(s.ler("folha").get(), {}).empty());
  EXPECT_EQ(s.pedidos.load(), 0);
}

}  // namespace
