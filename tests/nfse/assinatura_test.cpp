// The signed DPS against real tools: xmlsec1 checks the signature and xmllint the schema written
// for our document; gzip opens what gzipB64 packs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "base/base64.hpp"
#include "nfse/assinatura.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/nfse/apoio_cert_nfse.hpp"
#include "tests/nfse/apoio_nfse.hpp"

using apoio_cert_nfse::gravar;
using apoio_cert_nfse::pasta;

namespace {

// Fixed at 12:06:07 UTC on the same day the notes carry, so the documents do not change with the
// clock.
const auto emissao = std::chrono::system_clock::from_time_t(1741608367);

std::string temporaria() {
  static const std::string p = apoio::pastaTemporaria("nfse");
  return p;
}

// xmlsec1 with the test root trusted and the intermediate offered; 0 when the signature holds.
int xmlsecVerifica(const std::string& xml, const std::string& marca) {
  static int n = 0;
  std::string arq = temporaria() + "/doc-" + std::to_string(++n) + ".xml";
  gravar(arq, xml);
  // Without a DTD, xmlsec1 does not know that Id is an identifier; naming the attribute and its
  // element with the namespace lets it resolve the signature's reference to marca.
  return apoio::rodar({"xmlsec1", "--verify", "--id-attr:Id", std::string(nfseXML::ns) + ":" + marca, "--trusted-pem",
                       pasta() + "/raiz.pem", "--untrusted-pem", pasta() + "/inter.pem", arq})
      .status;
}

int xmllintValida(const std::string& xml) {
  static int n = 0;
  std::string arq = temporaria() + "/val-" + std::to_string(++n) + ".xml";
  gravar(arq, xml);
  return apoio::rodar({"xmllint", "--noout", "--schema", std::string(TAVIK_FONTES) + "/tests/nfse/dps.xsd", arq})
      .status;
}

std::pair<std::string, std::string> dps(const std::string& perfil, const std::string& ambiente) {
  nfseCfgArq a = apoio_nfse::arquivoCompleto();
  a.assinatura = perfil;
  a.ambiente = ambiente;
  nfseNota n = apoio_nfse::nota();
  // Markup characters, quotes and accents test the escaping; the CR LF matters because an XML
  // parser turns a raw one into a single LF, and a digest taken before that would no longer match.
  n.descricao = "Restauração <classe II> & \"polimento\"\r\n em 2 faces";
  return montarDPS(apoio_nfse::cfg(a), 31, *validarNota(n, "2025-03-10"), emissao);
}

// Signs and checks four documents, two profiles in two environments. It returns void because
// ASSERT needs that; a failed ASSERT leaves this helper, skipping the remaining combinations, but
// not the test that called it.
void confereAssinado(const nfseCert& cert, const std::string& rotulo) {
  for (std::string perfil : {"1.01-sha256", "1.00-sha1"})
    for (std::string amb : {"producao", "homologacao"}) {
      SCOPED_TRACE(rotulo + " " + perfil + " " + amb);
      nfseCfgArq a = apoio_nfse::arquivoCompleto();
      a.assinatura = perfil;
      a.ambiente = amb;
      auto [id, xml] = dps(perfil, amb);
      auto s = assinarXML(xml, "infDPS", id, apoio_nfse::cfg(a), cert);
      ASSERT_TRUE(s) << s.error().msg;
      EXPECT_TRUE(s->starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><DPS "));
      EXPECT_NE(s->find("</infDPS><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"), std::string::npos);
      EXPECT_TRUE(s->ends_with("</Signature></DPS>"));
      EXPECT_EQ(xmlsecVerifica(*s, "infDPS"), 0);
      EXPECT_EQ(xmllintValida(*s), 0);
      std::string mudado = *s;
      size_t v = mudado.find("<vServ>150.00");
      ASSERT_NE(v, std::string::npos);
      // The tag is 7 characters, so v + 7 is the first digit of the value: 150.00 becomes 250.00
      // with the length unchanged.
      mudado[v + 7] = '2';
      EXPECT_NE(xmlsecVerifica(mudado, "infDPS"), 0);
      EXPECT_EQ(xmllintValida(mudado), 0);  // still well formed: only the signature catches it
    }
}

}  // namespace

TEST(Assinatura, IdentificadoresExatos) {
  EXPECT_STREQ(nfseXML::ns, "http://www.sped.fazenda.gov.br/nfse");
  EXPECT_STREQ(nfseXML::dsig, "http://www.w3.org/2000/09/xmldsig#");
  EXPECT_STREQ(nfseXML::c14n, "http://www.w3.org/TR/2001/REC-xml-c14n-20010315");
  EXPECT_STREQ(nfseXML::envelopada, "http://www.w3.org/2000/09/xmldsig#enveloped-signature");
  EXPECT_STREQ(nfseXML::rsaSha256, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");
  EXPECT_STREQ(nfseXML::sha256, "http://www.w3.org/2001/04/xmlenc#sha256");
  EXPECT_STREQ(nfseXML::rsaSha1, "http://www.w3.org/2000/09/xmldsig#rsa-sha1");
  EXPECT_STREQ(nfseXML::sha1, "http://www.w3.org/2000/09/xmldsig#sha1");
}

TEST(Assinatura, A1AesELegadoPassamNoXmlsec) {
  confereAssinado(apoio_cert_nfse::a1("a1.pfx"), "aes");
  confereAssinado(apoio_cert_nfse::a1("a1-legado.pfx"), "legado");
}

TEST(Assinatura, SemOElemento) {
  auto cert = apoio_cert_nfse::a1();
  // An element with the right Id is present, so the refusal comes from the missing element name
  // alone.
  auto r = assinarXML("<DPS><outro Id=\"x\"></outro></DPS>", "infDPS", "x", apoio_nfse::cfg(), cert);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "xml sem infDPS");
  // the start tag alone does not do: the element always carries its Id
  EXPECT_EQ(assinarXML("<DPS><infDPS></infDPS></DPS>", "infDPS", "x", apoio_nfse::cfg(), cert).error().msg,
            "xml sem infDPS");
}

// The key on a SoftHSM2 token, reached as a device certificate through PKCS #11.
class AssinaturaToken : public testing::Test {
 protected:
  static void SetUpTestSuite() { apoio_cert_nfse::prepararToken(); }
  static void TearDownTestSuite() { definirLojaCertificados(nullptr); }
  static nfseCert abrir() { return apoio_cert_nfse::abrirToken(); }
  apoio::Variaveis vars;
};

// One test: the opened certificate is cached with its login, so the cancelled PIN comes first.
TEST_F(AssinaturaToken, PinCanceladoGuardaOTipoEDepoisAssina) {
  vars.definir("TAVIK_PINENTRY_MODO", "cancelar");
  nfseCert c = abrir();
  // The private key stays on the token: the certificate has a signer to call and no key object of
  // its own.
  ASSERT_TRUE(c.signer);
  EXPECT_FALSE(c.chave);
  auto [id, xml] = dps("1.01-sha256", "homologacao");
  auto r = assinarXML(xml, "infDPS", id, apoio_nfse::cfg(), c);
  ASSERT_FALSE(r);
  // The typed error must survive the trip through assinarXML, as its tipo is what tells a
  // cancelled PIN from other failures.
  const erroCert* e = erroComo<erroCert>(r.error());
  ASSERT_NE(e, nullptr) << r.error().msg;
  EXPECT_EQ(e->tipo, "cancelado");
  EXPECT_EQ(r.error().msg, e->msg);

  vars.definir("TAVIK_PINENTRY_MODO", "pin:1234");
  confereAssinado(c, "token");
}

TEST(Compactar, GzipAbreNoGzip) {
  std::string texto = "<DPS>ação &amp; " + std::string(5000, 'x') + "</DPS>";
  std::string b64 = gzipB64(texto);
  EXPECT_EQ(b64.size() % 4, 0u);
  std::string arq = temporaria() + "/dps.gz";
  gravar(arq, *base64Decodificar(b64));
  auto s = apoio::rodar({"gzip", "-dc", arq});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.texto, texto);
  EXPECT_EQ(gunzipB64(b64), texto);
}

TEST(Compactar, GunzipLimitesEDanos) {
  // from the gzip tool, apart from our packer
  std::string arq = temporaria() + "/bomba";
  // This is 33,558,528 bytes, 4096 over the 32 MiB at which unpacking stops; the excess is dropped
  // and the first 33,554,432 bytes are returned, not an empty string.
  gravar(arq, std::string((32u << 20) + 4096, 'A'));
  auto z = apoio::rodar({"gzip", "-c", arq});
  ASSERT_EQ(z.status, 0);
  std::string bomba = gunzipB64(base64Codificar(z.texto));
  EXPECT_EQ(bomba.size(), size_t(32u << 20));
  EXPECT_EQ(bomba.find_first_not_of('A'), std::string::npos);

  std::string texto(100000, 'b');
  // A letter that varies at each seventh byte (7 gives h, 14 gives o) keeps the text from being
  // uniform, so the comparison of the cut result below would notice misplaced bytes.
  for (size_t i = 0; i < texto.size(); i += 7) texto[i] = char('a' + i % 26);
  std::string gz = *base64Decodificar(gzipB64(texto));
  EXPECT_EQ(gunzipB64("isto não é base64!"), "");
  std::string cabeca = gz;
  // The first byte belongs to the gzip magic number, so nothing can be decoded and the result is
  // empty.
  cabeca[0] = 'X';
  EXPECT_EQ(gunzipB64(base64Codificar(cabeca)), "");
  // Losing the second half of the stream still gives back the part decoded before the cut, which
  // must be a true prefix of the text.
  std::string cortado = gunzipB64(base64Codificar(gz.substr(0, gz.size() / 2)));
  EXPECT_FALSE(cortado.empty());
  EXPECT_LT(cortado.size(), texto.size());
  EXPECT_EQ(texto.compare(0, cortado.size(), cortado), 0);
  // a wrong checksum is found after the last byte: everything before it stays
  std::string soma = gz;
  // A gzip stream ends with a 4-byte CRC and a 4-byte length, so size - 5 is the last byte of the
  // CRC.
  soma[gz.size() - 5] ^= 0x55;
  EXPECT_EQ(gunzipB64(base64Codificar(soma)), texto);
}
