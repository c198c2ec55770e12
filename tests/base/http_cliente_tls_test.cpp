// The program's own HTTPS path against a loopback TLS server whose certificates openssl makes
// here: only a valid certificate for the name asked passes, and no credential follows a
// redirect to another host.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>

#include "base/http_cliente.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/apoio/servidor_local.hpp"

namespace {
// Makes all keys and certificates with the openssl command in a temporary folder. Files are found
// by name: "boa" has boa.key and boa.pem, which ServidorTLS loads.
struct Certificados {
  std::string pasta = apoio::pastaTemporaria("tls");
  bool ok = true;

  std::string arq(const std::string& nome) const { return pasta + "/" + nome; }

  // A failure is only noted and the later commands still run. SetUp checks the flag and stops each
  // test with a clear message.
  void rodar(const std::vector<std::string>& args) {
    if (apoio::rodar(args).status != 0) ok = false;
  }
  // A self-signed root.
  void raiz(const std::string& nome) {
    // "-nodes" leaves the key without a passphrase, so neither the signing step nor the server has
    // to ask for one.
    rodar({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
           "-keyout", arq(nome + ".key"), "-out", arq(nome + ".pem"), "-subj", "/CN=" + nome, "-days", "2"});
  }
  // A server certificate for the names, signed by the root; days < 0 has it expired.
  void servidor(const std::string& nome, const std::string& raiz, const std::string& nomes, int dias) {
    // The names go into a file because "x509 -req" takes the extensions from "-extfile". The
    // temporary stream closes at the end of the statement, before openssl reads it.
    std::ofstream(arq(nome + ".ext")) << "subjectAltName=" << nomes << "\n";
    rodar({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
           arq(nome + ".key"), "-out", arq(nome + ".csr"), "-subj", "/CN=" + nome});
    // The root signs the request made above. With dias at -1 the end date is already a day past
    // when the certificate is made.
    rodar({"openssl", "x509", "-req", "-in", arq(nome + ".csr"), "-CA", arq(raiz + ".pem"), "-CAkey",
           arq(raiz + ".key"), "-CAcreateserial", "-days", std::to_string(dias), "-extfile",
           arq(nome + ".ext"), "-out", arq(nome + ".pem")});
  }

  Certificados() {
    // The roots come first, because servidor signs with their .pem and .key files.
    raiz("raiz");
    raiz("estranha");
    const std::string nossos = "DNS:localhost,IP:127.0.0.1";
    // The good certificate. Each of the next three differs from it in one point only (end date,
    // names or signing root), so a refusal points to one cause.
    servidor("boa", "raiz", nossos, 2);
    servidor("vencida", "raiz", nossos, -1);
    servidor("outro-nome", "raiz", "DNS:outro.exemplo", 2);
    servidor("de-raiz-estranha", "estranha", nossos, 2);
  }
};

const Certificados& certificados() {
  // Built at the first call and shared by all tests of the process, so openssl runs once for the
  // whole set.
  static const Certificados c;
  return c;
}

// A TLS server with one of the certificates above.
struct ServidorTLS : apoio::ServidorLocal<httplib::SSLServer> {
  // Atomic because handlers count on the server's threads while the test reads it on its own.
  std::atomic<int> pedidos{0};
  explicit ServidorTLS(const std::string& nome)
      : ServidorLocal(certificados().arq(nome + ".pem").c_str(), certificados().arq(nome + ".key").c_str()) {}
  std::string url(const std::string& host, const std::string& c) const { return ServidorLocal::url(c, "https", host); }
  ~ServidorTLS() { parar(); }  // before the counter goes
};

// Only the test's own root is trusted besides the system's.
struct HttpsCliente : testing::Test {
  apoio::Variaveis ambiente;
  // A fatal failure here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(certificados().ok) << "openssl não fez os certificados";
    // Only "raiz" is added, so a certificate signed by "estranha" has an unknown root.
    ambiente.definir("TAVIK_CA_EXTRA", certificados().arq("raiz.pem"));
  }
};

TEST_F(HttpsCliente, SoOCertificadoValidoParaONomePassa) {
  struct {
    const char* cert;
    bool passa;
  } casos[] = {{"boa", true}, {"vencida", false}, {"outro-nome", false}, {"de-raiz-estranha", false}};
  for (const auto& c : casos) {
    ServidorTLS srv(c.cert);
    ASSERT_TRUE(srv.srv.is_valid()) << c.cert;
    srv.srv.Get("/", [&](const httplib::Request&, httplib::Response& r) {
      ++srv.pedidos;
      r.set_content("ok", "text/plain");
    });
    ASSERT_TRUE(srv.iniciar()) << c.cert;
    // The name to match is the address 127.0.0.1. "outro-nome" lists only outro.exemplo, so it
    // fails although its root and dates are good.
    auto r = pedirHTTP({.url = srv.url("127.0.0.1", "/")});
    if (c.passa) {
      // The message is built only when the check fails, so error() is not called on a successful
      // result.
      ASSERT_TRUE(r) << c.cert << ": " << r.error().msg;
      EXPECT_EQ(r->status, 200) << c.cert;
      EXPECT_EQ(r->corpo, "ok") << c.cert;
      EXPECT_EQ(srv.pedidos, 1) << c.cert;
      continue;
    }
    ASSERT_FALSE(r) << c.cert;
    // refused in the handshake: the request never left, and says why
    EXPECT_EQ(r.error().tipo, TipoErro::certo) << c.cert;
    EXPECT_EQ(r.error().msg, "o certificado do servidor não foi aceito") << c.cert;
    // The handler never ran, which confirms from the server's side that no request came through.
    EXPECT_EQ(srv.pedidos, 0) << c.cert;
  }
}

TEST_F(HttpsCliente, SemARaizDoTesteNadaPassa) {
  // the good certificate passed above only because its root was trusted on purpose
  ambiente.tirar("TAVIK_CA_EXTRA");
  ServidorTLS srv("boa");
  srv.srv.Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("ok", "text/plain"); });
  ASSERT_TRUE(srv.iniciar());
  auto r = pedirHTTP({.url = srv.url("127.0.0.1", "/")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "o certificado do servidor não foi aceito");
}

TEST_F(HttpsCliente, RedirecionamentoParaOutroHostNaoLevaCredenciais) {
  // Guards vistos, which the threads of both servers write. Both are declared before the servers,
  // so they outlive them.
  std::mutex m;
  std::map<std::string, httplib::Headers> vistos;  // server -> headers as received
  ServidorTLS a("boa"), b("boa");
  // Makes a handler that stores the headers under the given server name. That name is captured by
  // copy, since the parameter is gone once this returns.
  auto guardar = [&](const std::string& onde) {
    return [&, onde](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard g(m);
      vistos[onde] = q.headers;
      r.set_content("ok", "text/plain");
    };
  };
  a.srv.Get("/longe", [&](const httplib::Request&, httplib::Response& r) {
    r.status = 302;
    // Uses "localhost" so that the host name changes, not just the port. The certificate covers
    // that name too, so the redirect is not stopped by TLS.
    r.set_header("Location", b.url("localhost", "/quem"));
  });
  a.srv.Get("/perto", [](const httplib::Request&, httplib::Response& r) {
    r.status = 307;
    r.set_header("Location", "/quem");
  });
  a.srv.Get("/quem", guardar("a"));
  b.srv.Get("/quem", guardar("b"));
  ASSERT_TRUE(a.iniciar());
  ASSERT_TRUE(b.iniciar());

  std::vector<std::pair<std::string, std::string>> cab = {{"Authorization", "Bearer segredo"},
                                                          {"Cookie", "s=1"},
                                                          {"X-Tavik", "chave"},
                                                          {"X-Pedido", "sim"}};
  auto perto = pedirHTTP({.url = a.url("127.0.0.1", "/perto"), .cabecalhos = cab, .seguirRedirecionamentos = true});
  ASSERT_TRUE(perto) << perto.error().msg;
  auto longe = pedirHTTP({.url = a.url("127.0.0.1", "/longe"), .cabecalhos = cab, .seguirRedirecionamentos = true});
  ASSERT_TRUE(longe) << longe.error().msg;
  EXPECT_EQ(longe->status, 200);

  std::lock_guard g(m);
  // Must come before the lookups: operator[] would add an empty entry for a server that was never
  // reached, and the absence checks for "b" would then pass for nothing.
  ASSERT_TRUE(vistos.contains("a") && vistos.contains("b"));
  // the same origin keeps them; another host gets the request without them
  EXPECT_EQ(httplib::detail::get_header_value(vistos["a"], "Authorization", 0, ""), std::string("Bearer segredo"));
  // The program's own header counts as a credential, like Authorization and Cookie: kept on the
  // same origin, dropped for another host.
  EXPECT_EQ(httplib::detail::get_header_value(vistos["a"], "X-Tavik", 0, ""), std::string("chave"));
  for (const char* c : {"Authorization", "Cookie", "X-Tavik"})
    EXPECT_FALSE(vistos["b"].count(c)) << c << " foi junto para outro host";
  // An ordinary header still arrives, so the ones above are missing because they were picked out,
  // not because all headers were dropped.
  EXPECT_EQ(httplib::detail::get_header_value(vistos["b"], "X-Pedido", 0, ""), std::string("sim"));
}
}  // namespace
