// The CAdES SignedData as openssl reads it: its attributes, their order and the keys it takes.
#include <gtest/gtest.h>

#include "tests/pades/apoio_pades.hpp"

using namespace apoio_pades;

namespace {

// Extracts the CMS from a freshly signed PDF and compares openssl's reading of it with exact
// expectations. A shared helper signs, then leaves the DER and the bytes it covers in a temporary
// folder; the tests print, parse or verify those files. Failure cases call sign::assinarPDF
// directly, some with a signer that counts its calls, to show how far signing got before it
// stopped. Requests with a policy and without one are both covered, including the revocation
// callback.
struct Saida {
  std::string pasta, pdf, der;
};

// When signing fails, the helper records the failure and returns with pdf and der empty and
// without writing the two files, so whatever openssl is asked about them afterwards fails too.
Saida assinar(sign::SignData d) {
  Saida s{apoio::pastaTemporaria("pades-cades"), "", ""};
  auto r = sign::assinarPDF(pdfClassico(), std::move(d));
  EXPECT_TRUE(r) << (r ? "" : r.error().msg);
  if (!r) return s;
  s.pdf = *r;
  auto [der, conteudo] = assinaturaEConteudo(s.pdf);
  s.der = der;
  gravar(s.pasta + "/sig.der", der);
  gravar(s.pasta + "/conteudo.bin", conteudo);
  return s;
}

// Needs the two files that assinar leaves in the folder. The result is openssl's exit status: 0
// means that the signature matches the content and the chain leads to the test root.
int verificar(const Saida& s) {
  return rodar({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", s.pasta + "/sig.der",
                "-content", s.pasta + "/conteudo.bin", "-CAfile", cadeia().raizPem(), "-purpose", "any",
                "-out", "/dev/null"})
      .status;
}

TEST(CAdES, ExactlyFourSignedAttributesAndNoUnsigned) {
  auto s = assinar(pedido());
  std::string t = rodar({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", s.pasta + "/sig.der"}).texto;
  // "signedAttrs:" is also part of "unsignedAttrs:". The first match is the right one because
  // openssl prints the signed attributes first, and the text between the two positions holds just
  // those.
  size_t a = t.find("signedAttrs:"), u = t.find("unsignedAttrs:");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(u, std::string::npos);
  std::string atrs = t.substr(a, u - a);
  std::vector<std::string> tipos;
  // "object: " is eight characters long, and the name runs to the next space: "object: contentType
  // (1.2...)" gives contentType.
  for (size_t p = 0; (p = atrs.find("object: ", p)) != std::string::npos; p += 8)
    tipos.push_back(atrs.substr(p + 8, atrs.find(' ', p + 8) - p - 8));
  // content type and digest first; the shorter of the other two next (their order is DER's)
  ASSERT_EQ(tipos.size(), 4u);
  EXPECT_EQ(tipos[0], "contentType");
  EXPECT_EQ(tipos[1], "messageDigest");
  // Only the last two are sorted, by name, so that the expectations do not depend on which of them
  // is the shorter.
  std::sort(tipos.begin() + 2, tipos.end());
  EXPECT_EQ(tipos[2], "id-smime-aa-ets-sigPolicyId");
  EXPECT_EQ(tipos[3], "id-smime-aa-signingCertificateV2");
  EXPECT_EQ(atrs.find("signingTime"), std::string::npos);
  EXPECT_NE(t.find("unsignedAttrs:\n          <ABSENT>"), std::string::npos) << t.substr(u);
  EXPECT_NE(atrs.find(":2.16.76.1.7.1.11.1.1"), std::string::npos);
  EXPECT_NE(atrs.find("95752D26CA974D46675AE7FB787B606A71EA941F26B59F6B6A321F97D63B9CB1"), std::string::npos);
  EXPECT_NE(atrs.find(":http://politicas.icpbrasil.gov.br/PA_PAdES_AD_RB_v1_1.der"), std::string::npos);
  // An RSA signature algorithm carries an explicit NULL parameter, unlike the ECDSA one tested
  // below.
  EXPECT_NE(t.find("algorithm: rsaEncryption (1.2.840.113549.1.1.1)\n          parameter: NULL"),
            std::string::npos);

  // certHash is the SHA-256 of the leaf's DER and comes first: no hashAlgorithm before it
  rodar({"openssl", "x509", "-in", cadeia().pasta + "/folha.pem", "-outform", "DER", "-out", s.pasta + "/folha.der"});
  // With -r the digest comes first on the line, and 32 bytes make 64 hex digits. They are put in
  // upper case because the dump they are compared with uses upper case.
  std::string hash = rodar({"openssl", "dgst", "-sha256", "-r", s.pasta + "/folha.der"}).texto.substr(0, 64);
  for (auto& c : hash) c = char(std::toupper(c));
  size_t cert = atrs.find("id-smime-aa-signingCertificateV2");
  // The cut ends at the next attribute. If this attribute is the last, find gives npos and the
  // oversized length makes substr run to the end of the text.
  std::string ess = atrs.substr(cert, atrs.find("object:", cert + 10) - cert);
  EXPECT_NE(ess.find("d=3  hl=2 l=  32 prim:    OCTET STRING      [HEX DUMP]:" + hash), std::string::npos) << ess;
  // SHA-256 is the default hash in this structure, and DER leaves default values out, so naming it
  // would be a wrong encoding.
  EXPECT_EQ(ess.find(":sha256"), std::string::npos);
  EXPECT_EQ(verificar(s), 0);

  // the chain began with the leaf: it is carried once, and each issuer once
  std::string certs = rodar({"openssl", "pkcs7", "-inform", "DER", "-in", s.pasta + "/sig.der", "-print_certs"}).texto;
  size_t n = 0;
  for (size_t p = 0; (p = certs.find("BEGIN CERTIFICATE", p)) != std::string::npos; ++p) ++n;
  // Three certificates: the leaf, the intermediate and the root. Adding the leaf again from the
  // chain would give four.
  EXPECT_EQ(n, 3u);
}

// Reads the raw encoding instead of openssl's printed view. The contentType identifier is the
// landmark: its parent is an attribute, and the parent of that is the [0] container. From there
// each whole attribute is cut out and its bytes are compared with the next one's.
TEST(CAdES, AttributesStandInDerSetOrder) {
  auto s = assinar(pedido());
  auto linhas = asn1parse(s.pasta + "/sig.der");
  size_t ct = 0;
  while (ct < linhas.size() && linhas[ct].resto.find(":contentType") == std::string::npos) ++ct;
  ASSERT_LT(ct, linhas.size());
  // The identifier lies one level inside its attribute, so with the identifier at depth 6 the
  // attributes are at depth 5 and their container at depth 4.
  int dAtr = linhas[ct].d - 1;
  size_t inicio = ct;
  while (inicio > 0 && linhas[inicio].d >= dAtr) --inicio;  // the [0] that holds them
  EXPECT_NE(linhas[inicio].resto.find("cont [ 0 ]"), std::string::npos);
  std::vector<std::string> atributos;
  // The walk ends at the first line that is no deeper than the container. Deeper lines are parts
  // of an attribute and are skipped; for a line at attribute depth, header length plus content
  // length gives the complete encoding.
  for (size_t i = inicio + 1; i < linhas.size() && linhas[i].d > dAtr - 1; ++i)
    if (linhas[i].d == dAtr) atributos.push_back(s.der.substr(linhas[i].off, linhas[i].hl + linhas[i].l));
  ASSERT_EQ(atributos.size(), 4u);
  // std::string compares its characters as unsigned bytes, which is the order that DER sets for
  // the members of a SET OF.
  EXPECT_TRUE(std::is_sorted(atributos.begin(), atributos.end()));
  EXPECT_EQ(linhas[ct].off, linhas[inicio + 1].off + linhas[inicio + 1].hl);  // contentType first
}

TEST(CAdES, EcdsaKeyGivesEcdsaWithSha256WithoutParameters) {
  auto s = assinar(pedido("ec"));
  std::string t = rodar({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", s.pasta + "/sig.der"}).texto;
  // With ECDSA the parameter field must be absent, not NULL.
  EXPECT_NE(t.find("algorithm: ecdsa-with-SHA256 (1.2.840.10045.4.3.2)\n          parameter: <ABSENT>"),
            std::string::npos);
  EXPECT_EQ(verificar(s), 0);
}

// One recorded call shows that the key type is refused only after the signer has been asked. The
// message is built from outside in: the replacing step, the signature step, then the cause.
TEST(CAdES, Ed25519IsAskedAndThenRefused) {
  auto d = pedido("ed");
  auto espiao = std::make_shared<AssinanteEspiao>(d.Signer);
  d.Signer = espiao;
  auto r = sign::assinarPDF(pdfClassico(), d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "failed to replace signature: failed to create signature: tipo de chave não suportado");
  EXPECT_EQ(espiao->chamadas, 1);
}

// The policy's hash is a SHA-256 value, so 32 bytes is the one valid length; the cases are one
// below, one above and empty. Zero calls show that the check comes before the signer is used.
TEST(CAdES, PolicyHashOfWrongLengthIsRefusedBeforeSigning) {
  for (size_t n : {31u, 33u, 0u}) {
    sign::Politica p = sign::politicaADRB();
    // resize cuts the hash to 31 or 0 bytes, or pads it with one 'x' to reach 33.
    p.Hash.resize(n, 'x');
    auto d = pedido();
    auto espiao = std::make_shared<AssinanteEspiao>(d.Signer);
    d.Signer = espiao;
    // The request holds a pointer to the local p, so p has to live until signing has returned.
    d.Policy = &p;
    auto r = sign::assinarPDF(pdfClassico(), d);
    ASSERT_FALSE(r) << n;
    EXPECT_NE(r.error().msg.find("política de assinatura inválida"), std::string::npos) << r.error().msg;
    EXPECT_EQ(espiao->chamadas, 0) << n;
  }
}

TEST(CAdES, SignerFailureComesBackUnderTheStepText) {
  // Gives the real public key of the leaf and fails only in assinar, so the error under test can
  // come from nowhere but the signing call.
  struct Cancelado : sign::Assinante {
    std::shared_ptr<sign::Assinante> real = lerAssinante("folha");
    EVP_PKEY* chavePublica() const override { return real->chavePublica(); }
    Resultado<std::string> assinar(std::string_view, const sign::OpcoesAssinatura&) override {
      return falha("PIN cancelado");
    }
  };
  auto d = pedido();
  d.Signer = std::make_shared<Cancelado>();
  auto r = sign::assinarPDF(pdfClassico(), d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "failed to replace signature: failed to create signature: PIN cancelado");
  // The original error stays attached as causa, apart from the text that the steps put in front of
  // it.
  ASSERT_TRUE(r.error().causa);
}

// A null Policy changes the SubFilter to adbe.pkcs7.detached. The SHA-512 choice has to show up in
// two places, the dictionary's /DigestMethod and the algorithm in the CMS.
TEST(CMSGeral, WithoutPolicyOpensslBuildsAVerifiableDetachedSignature) {
  auto d = pedido();
  d.Policy = nullptr;
  d.DigestAlgorithm = sign::Resumo::SHA512;
  auto s = assinar(d);
  EXPECT_NE(s.pdf.find("/SubFilter /adbe.pkcs7.detached"), std::string::npos);
  EXPECT_NE(s.pdf.find("   /DigestMethod /SHA512\n"), std::string::npos);
  EXPECT_EQ(verificar(s), 0);
  std::string t = rodar({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", s.pasta + "/sig.der"}).texto;
  // openssl has no name for this identifier and prints "undefined", so the test matches the
  // number.
  EXPECT_NE(t.find("object: undefined (1.2.840.113583.1.1.8)"), std::string::npos) << t;
  EXPECT_NE(t.find("id-smime-aa-signingCertificateV2"), std::string::npos);
  EXPECT_NE(t.find("algorithm: sha512"), std::string::npos);
  gravar(s.pasta + "/a.pdf", s.pdf);
  auto sig = rodar({"pdfsig", "-nocert", s.pasta + "/a.pdf"});
  EXPECT_NE(sig.texto.find("Signature is Valid"), std::string::npos) << sig.texto;
}

}  // namespace

namespace {

// The callback must run once for each certificate, from the leaf up, with its issuer as second
// argument. The root has no issuer above it and gets a null pointer, which nome turns into
// "nenhum".
TEST(CMSGeral, RevocationFunctionFillsTheArchiveForEachCertificateOfTheChain) {
  auto d = pedido();
  d.Policy = nullptr;
  std::vector<std::pair<std::string, std::string>> chamadas;
  auto nome = [](X509* c) {
    if (!c) return std::string("nenhum");
    char b[256];
    X509_NAME_oneline(X509_get_subject_name(c), b, sizeof b);
    return std::string(b);
  };
  // any DER stands for a CRL here: the archive carries its bytes as they are
  std::string crl = "\x30\x03\x02\x01\x07";
  // The lambda captures by reference, so chamadas, nome and crl must outlive the signing.
  d.RevocationFunction = [&](X509* c, X509* emissor, sign::ArquivoRevogacao& a) -> Resultado<void> {
    chamadas.emplace_back(nome(c), nome(emissor));
    a.CRL.push_back(crl);
    return {};
  };
  auto s = assinar(d);
  ASSERT_EQ(chamadas.size(), 3u);
  EXPECT_NE(chamadas[0].first.find("JOANA"), std::string::npos);
  EXPECT_NE(chamadas[0].second.find("Intermediaria"), std::string::npos);
  EXPECT_NE(chamadas[1].second.find("Raiz"), std::string::npos);
  EXPECT_EQ(chamadas[2].second, "nenhum");
  EXPECT_EQ(verificar(s), 0);
  // RevocationInfoArchival: [0] holding the three CRLs
  auto linhas = asn1parse(s.pasta + "/sig.der");
  size_t n = 0;
  // the whole value: a certificate's random serial may start with 07 too
  for (auto& l : linhas) n += l.resto.ends_with("INTEGER           :07");
  EXPECT_EQ(n, 3u);

  d = pedido();
  d.RevocationFunction = [](X509*, X509*, sign::ArquivoRevogacao&) -> Resultado<void> {
    return falha("OCSP fora do ar");
  };
  auto r = sign::assinarPDF(pdfClassico(), d);
  ASSERT_FALSE(r);
  // The text lacks the "failed to replace signature" prefix of the signer errors: a failed
  // revocation lookup is reported outside that step.
  EXPECT_EQ(r.error().msg, "failed to fetch revocation data: OCSP fora do ar");
}

}  // namespace
