// The time-stamp exchange against a local authority answered by `openssl ts -reply`.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>

#include "tests/apoio/servidor_local.hpp"
#include "tests/pades/apoio_pades.hpp"

using namespace apoio_pades;

namespace {

// Runs a small local HTTP server that passes time-stamp queries to `openssl ts -reply`, and signs
// documents against it. The server records the headers of each request, so the tests can check the
// content type and the credentials. One test uses the token as the signature of the whole
// document, another as an unsigned attribute inside a CMS. The last sets a fixed answer, a wrong
// root or a stopped server before signing, and checks the error text and that nothing was written.
struct TSAFalsa {
  apoio::ServidorLocal<> local;
  std::string pasta = apoio::pastaTemporaria("pades-tsa");
  std::mutex m;
  int status = 200;
  std::string corpo;  // answered instead of a time-stamp when set
  std::vector<std::string> autorizacoes;
  std::vector<std::string> tipos;

  // Writes the serial file and the configuration that openssl needs before the server starts. The
  // authority signs with its own certificate and key from the shared test chain, and the root goes
  // into certs so that the reply can carry it.
  TSAFalsa() {
    const std::string& c = cadeia().pasta;
    gravar(pasta + "/serial", "01\n");
    gravar(pasta + "/tsa.cnf", "[ tsa ]\ndefault_tsa = t\n[ t ]\nserial = " + pasta +
                                   "/serial\ncrypto_device = builtin\nsigner_cert = " + c +
                                   "/tsa.pem\nsigner_key = " + c +
                                   "/tsa.key\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                                   "digests = sha1, sha256, sha384, sha512\naccuracy = secs:1\n"
                                   "ess_cert_id_alg = sha256\nordering = no\ntsa_name = no\n"
                                   "ess_cert_id_chain = no\nother_policies = 1.2.3.4.5\ncerts = " + c +
                                   "/raiz.pem\n");
    // one request per connection: stopping never waits for an idle kept-alive one
    local.srv.set_keep_alive_max_count(1);
    // The handler runs on a server thread, so the lock protects the recorded headers, and also the
    // query and reply files, whose names are the same for each request. It captures this, so the
    // object must stay in place while the server runs.
    local.srv.Post("/carimbo", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard l(m);
      autorizacoes.push_back(q.get_header_value("Authorization"));
      tipos.push_back(q.get_header_value("Content-Type"));
      // A failing status or a preset body replaces the real answer. With status 200 and a body
      // set, the client receives a well-formed HTTP reply that is not a time-stamp.
      if (status != 200 || !corpo.empty()) {
        r.status = status;
        r.set_content(corpo, "text/plain");
        return;
      }
      gravar(pasta + "/q.tsq", q.body);
      auto s = rodar({"openssl", "ts", "-reply", "-config", pasta + "/tsa.cnf", "-queryfile",
                      pasta + "/q.tsq", "-out", pasta + "/r.tsr"});
      // If openssl fails, the body is empty, and the client then has to treat it as an invalid
      // reply.
      r.set_content(s.status == 0 ? lerTudo(pasta + "/r.tsr") : "", "application/timestamp-reply");
    });
    EXPECT_TRUE(local.iniciar());
  }
};

// Raizes holds the root that the authority's certificate chains to; the raiz_errada case below
// replaces it to make the check fail.
sign::SignData comTSA(const TSAFalsa& t, sign::TipoCert tipo) {
  auto d = pedido();
  d.Signature.CertType = tipo;
  d.TSA.URL = t.local.url("/carimbo");
  d.TSA.Raizes = {lerCert("raiz")};
  return d;
}

// With carimbo the /Contents value is the token itself and not a CMS signature by the document's
// signer, so the token must match the bytes that the byte range covers.
TEST(TSA, DocumentTimeStampIsATokenOverTheByteRange) {
  TSAFalsa t;
  auto r = sign::assinarPDF(pdfClassico(), comTSA(t, sign::TipoCert::carimbo));
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_NE(r->find(" /Type /DocTimeStamp\n /Filter /Adobe.PPKLite\n /SubFilter /ETSI.RFC3161\n"),
            std::string::npos);
  auto [token, conteudo] = assinaturaEConteudo(*r);
  gravar(t.pasta + "/token.der", token);
  gravar(t.pasta + "/conteudo.bin", conteudo);
  // -token_in tells openssl that the input is a bare token and not a complete reply, and -data
  // makes it hash the content itself.
  auto v = rodar({"openssl", "ts", "-verify", "-data", t.pasta + "/conteudo.bin", "-in", t.pasta + "/token.der",
                  "-token_in", "-CAfile", cadeia().raizPem()});
  EXPECT_EQ(v.status, 0) << v.texto;
  // Comparing whole vectors also shows that just one request was made. The empty string in the
  // next line means that no Authorization header came with it.
  EXPECT_EQ(t.tipos, std::vector<std::string>{"application/timestamp-query"});
  EXPECT_EQ(t.autorizacoes, std::vector<std::string>{""});
}

// With an approval signature and no policy, the token goes into the CMS as an unsigned attribute.
// The signature itself must still verify, since unsigned attributes lie outside what it covers.
TEST(TSA, GeneralPathCarriesTheTokenAsItsOnlyUnsignedAttribute) {
  TSAFalsa t;
  auto d = comTSA(t, sign::TipoCert::aprovacao);
  d.Policy = nullptr;
  d.TSA.Username = "clinica";
  d.TSA.Password = "segredo";
  auto r = sign::assinarPDF(pdfClassico(), d);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(r->find(" /M ("), std::string::npos);  // the token carries the time
  auto [der, conteudo] = assinaturaEConteudo(*r);
  gravar(t.pasta + "/sig.der", der);
  gravar(t.pasta + "/conteudo.bin", conteudo);
  auto v = rodar({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", t.pasta + "/sig.der", "-content",
                  t.pasta + "/conteudo.bin", "-CAfile", cadeia().raizPem(), "-purpose", "any", "-out", "/dev/null"});
  EXPECT_EQ(v.status, 0);
  std::string p = rodar({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", t.pasta + "/sig.der"}).texto;
  std::string nao = p.substr(p.rfind("unsignedAttrs:"));
  EXPECT_NE(nao.find("object: id-smime-aa-timeStampToken"), std::string::npos) << nao.substr(0, 300);
  // Looks for another "object:" after the first one; finding none means that the token is the
  // single unsigned attribute.
  EXPECT_EQ(nao.find("object:", nao.find("object:") + 1), std::string::npos);
  // basic authentication goes only when both parts are set
  ASSERT_EQ(t.autorizacoes.size(), 1u);
  // The value is the Base64 form of user name, colon and password.
  EXPECT_EQ(t.autorizacoes[0], "Basic Y2xpbmljYTpzZWdyZWRv");
}

// The failures go from an HTTP error, a body that cannot be parsed and a token that does not chain
// to the given root, to no connection at all, which is reported as response 0. Each has to come
// back under the same step prefix without a call to the sink.
TEST(TSA, FailuresOfTheAuthority) {
  struct Caso {
    const char* nome;
    int status;
    std::string corpo;
    bool raizErrada, semPorta;
    std::string erro;
  };
  const std::string passo = "failed to replace signature: failed to create signature: get timestamp: ";
  const Caso casos[] = {
      {"ocupada", 500, "busy", false, false, passo + "non success response (500): busy"},
      {"lixo", 200, "isto nao e um carimbo", false, false, passo + "invalid time-stamp response"},
      {"raiz_errada", 200, "", true, false, passo + "time-stamp response did not verify"},
      {"inalcancavel", 200, "", false, true, passo + "non success response (0)"},
  };
  for (auto& c : casos) {
    TSAFalsa t;
    t.status = c.status;
    t.corpo = c.corpo;
    auto d = comTSA(t, sign::TipoCert::carimbo);
    d.TSA.Username = "so-usuario";  // without a password no credentials go
    // The reply itself is in order here; only the trust anchor differs, so the failure must come
    // from verification.
    if (c.raizErrada) d.TSA.Raizes = {lerCert("inter")};
    if (c.semPorta) {
      // The address is taken before the server stops, so the request goes to a port where nothing
      // answers any more.
      d.TSA.URL = t.local.url("/carimbo");
      t.local.parar();
    }
    int escritas = 0;
    std::string entrada = pdfClassico();
    auto leitor = sign::LeitorPDF::abrir(entrada);
    ASSERT_TRUE(leitor);
    std::istringstream in(entrada);
    auto r = sign::Sign(in, [&](std::string&) -> Resultado<void> { ++escritas; return {}; }, **leitor, d);
    ASSERT_FALSE(r) << c.nome;
    EXPECT_EQ(r.error().msg, c.erro) << c.nome;
    EXPECT_EQ(escritas, 0) << c.nome;
    // Checks the requests that reached the server; in the unreachable case the list is empty and
    // the loop does nothing.
    for (auto& a : t.autorizacoes) EXPECT_EQ(a, "") << c.nome;
  }
}

}  // namespace
