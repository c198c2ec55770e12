// Issuer chains fetched from an AIA server on 127.0.0.1 (with the address check replaced), the
// production check refusing it, and the holder's name.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <random>

#include "signing/cadeia.hpp"
#include "tests/apoio/servidor_local.hpp"
#include "tests/signing/apoio_cert.hpp"

using namespace apoio_cert;

namespace {

// A serial chosen here: "-CAcreateserial" would write a serial file beside the CA, in the folder
// every test process shares.
std::string serialNovo() { return std::to_string(std::random_device{}() | 1ULL << 32); }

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
    auto ext = [&](const std::string& nome, const std::string& caminho, bool ca) {
      gravar(pasta + "/" + nome + ".cnf", "[e]\nauthorityInfoAccess=caIssuers;URI:" + local.url(caminho) + "\n" +
                                             (ca ? "basicConstraints=critical,CA:TRUE\n" : ""));
    };
    ext("inter", "/raiz.p7c", true);
    ext("folha", "/inter.der", false);
    ext("grande", "/grande", false);
    const std::string& p = apoio_cert::pasta();
    auto emitir = [&](const std::string& csr, const std::string& ca, const std::string& cakey, const std::string& cnf,
                      const std::string& saida) {
      apoio::rodar({"openssl", "x509", "-req", "-in", p + "/" + csr + ".csr", "-CA", ca, "-CAkey", cakey,
                    "-set_serial", serialNovo(), "-days", "30", "-extfile", pasta + "/" + cnf + ".cnf", "-extensions", "e",
                    "-out", pasta + "/" + saida + ".pem"});
    };
    // the intermediate's key is the "cnpj" test key; the leaf's, the "cpf" one
    emitir("cnpj", p + "/raiz.pem", p + "/raiz.key", "inter", "inter");
    emitir("cpf", pasta + "/inter.pem", p + "/cnpj.key", "folha", "folha");
    emitir("cpf", pasta + "/inter.pem", p + "/cnpj.key", "grande", "grande");
    apoio::rodar({"openssl", "x509", "-in", pasta + "/inter.pem", "-outform", "DER", "-out", pasta + "/inter.der"});
    apoio::rodar({"openssl", "crl2pkcs7", "-nocrl", "-certfile", p + "/alheia.pem", "-certfile", p + "/raiz.pem",
                  "-outform", "DER", "-out", pasta + "/raiz.p7c"});
    interDer = apoio::lerTudo(pasta + "/inter.der");
    raizP7c = apoio::lerTudo(pasta + "/raiz.p7c");
  }
  sign::Certificado ler(const std::string& nome) {
    BIO* b = BIO_new_file((pasta + "/" + nome + ".pem").c_str(), "r");
    X509* c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    return sign::adotarCertificado(c);
  }
};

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
  auto v = apoio::rodar({"openssl", "verify", "-CAfile", pasta() + "/raiz.pem", "-untrusted", s.pasta + "/inter.pem",
                         s.pasta + "/folha.pem"});
  EXPECT_EQ(v.status, 0) << v.texto;
  // without the root the chain does not reach one, as openssl says too
  EXPECT_FALSE(cadeiaAteRaiz(folha.get(), {lista[0]}));
  EXPECT_NE(apoio::rodar({"openssl", "verify", "-CAfile", s.pasta + "/inter.pem", s.pasta + "/folha.pem"}).status, 0);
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
  gravar(s.pasta + "/impostor.cnf", "[e]\nbasicConstraints=critical,CA:TRUE\n");
  apoio::rodar({"openssl", "req", "-new", "-key", pasta() + "/ec.key", "-subj", "/C=BR/O=ICP-Brasil/CN=CLINICA SORRISO LTDA",
                "-out", s.pasta + "/impostor.csr"});
  apoio::rodar({"openssl", "x509", "-req", "-in", s.pasta + "/impostor.csr", "-CA", pasta() + "/raiz.pem", "-CAkey",
                pasta() + "/raiz.key", "-set_serial", serialNovo(), "-days", "30", "-extfile", s.pasta + "/impostor.cnf",
                "-extensions", "e", "-out", s.pasta + "/impostor.pem"});
  auto impostor = s.ler("impostor");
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
