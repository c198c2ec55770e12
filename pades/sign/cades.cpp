// The CAdES SignedData built by hand: four signed attributes under the signature policy, the
// SignerInfo, the certificates and the ContentInfo around them.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "pades/sign/contexto.hpp"
#include "pades/sign/der.hpp"

namespace sign {
namespace {

const std::string idData = "1.2.840.113549.1.7.1";
const std::string idSignedData = "1.2.840.113549.1.7.2";
const std::string idContentType = "1.2.840.113549.1.9.3";
const std::string idMessageDigest = "1.2.840.113549.1.9.4";
const std::string idSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
const std::string idSigPolicyId = "1.2.840.113549.1.9.16.2.15";
const std::string idSpqEtsUri = "1.2.840.113549.1.9.16.5.1";
const std::string idSha256 = "2.16.840.1.101.3.4.2.1";
const std::string rsaEncryption = "1.2.840.113549.1.1.1";
const std::string ecdsaComSha256 = "1.2.840.10045.4.3.2";

// Runs one of OpenSSL's i2d functions, which allocates the buffer itself when handed a null
// pointer; it is copied and released here. A failed encoding gives an empty text.
template <class T, int (*F)(const T*, unsigned char**)>
std::string codificar(const T* v) {
  unsigned char* p = nullptr;
  int n = F(v, &p);
  std::string r(reinterpret_cast<char*>(p), size_t(n > 0 ? n : 0));
  OPENSSL_free(p);
  return r;
}

std::string derCert(X509* c) { return codificar<X509, i2d_X509>(c); }
std::string derEmissor(X509* c) { return codificar<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(c)); }
std::string derSerial(X509* c) {
  return codificar<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(c));
}

// Two digits make one byte: "0aff" gives 0x0A and 0xFF. An odd last digit is dropped.
std::string hexParaBytes(std::string_view h) {
  std::string r;
  for (size_t i = 0; i + 1 < h.size(); i += 2) r += char(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return r;
}

}  // namespace

const Politica& politicaADRB() {
  static const Politica p{
      "2.16.76.1.7.1.11.1.1",
      hexParaBytes("95752d26ca974d46675ae7fb787b606a71ea941f26b59f6b6a321f97d63b9cb1"),
      "http://" TAVIK_POLITICA_HOST "/PA_PAdES_AD_RB_v1_1.der"};
  return p;
}

// SigningCertificateV2 ::= SEQUENCE { SEQUENCE OF ESSCertIDv2 } with one ESSCertIDv2 whose
// hashAlgorithm is left at its default (SHA-256).
std::string signingCertV2(X509* c) {
  std::string certHash = der::octetos(calcularResumo(Resumo::SHA256, {derCert(c)}));
  // 0xA4 is the directoryName choice of GeneralName. The tag goes around the whole encoded name,
  // because a Name is itself a CHOICE and cannot be tagged implicitly.
  std::string nomes = der::seq(der::tlv(0xA4, derEmissor(c)));
  std::string issuerSerial = der::seq(nomes + derSerial(c));
  // From the inside out: the ESSCertIDv2, the list that holds it, and the SigningCertificateV2.
  return der::seq(der::seq(der::seq(certHash + issuerSerial)));
}

std::string sigPolicy(const Politica& p) {
  std::string r = der::oid(p.OID);
  r += der::seq(der::algoritmo(idSha256) + der::octetos(p.Hash));
  // The qualifier with the policy's address is optional and is left out when there is none. Tag 22
  // is IA5String.
  if (!p.URI.empty()) r += der::seq(der::seq(der::oid(idSpqEtsUri) + der::tlv(22, p.URI)));
  return der::seq(r);
}

Resultado<std::string> buildCAdES(std::initializer_list<std::string_view> conteudo, Assinante& assinante,
                                  X509* cert, const std::vector<Certificado>& cadeia,
                                  const Politica* politica) {
  // 32 bytes is the length of a SHA-256 digest, the algorithm sigPolicy declares for this hash.
  if (!politica || politica->Hash.size() != 32 || der::oid(politica->OID).empty())
    return falha(TipoErro::entrada, "política de assinatura inválida");
  std::string resumo = calcularResumo(Resumo::SHA256, conteudo);
  // The signature covers these attributes and not the document directly; the messageDigest among
  // them is what ties it to the content.
  std::vector<std::string> atributos = {
      der::atributo(idContentType, der::oid(idData)),
      der::atributo(idMessageDigest, der::octetos(resumo)),
      der::atributo(idSigningCertificateV2, signingCertV2(cert)),
      der::atributo(idSigPolicyId, sigPolicy(*politica)),
  };
  // CMS signs the attributes encoded as a SET (0x31), though the SignerInfo carries them under the
  // tag 0xA0. Both encodings must come from the same list, or the signature would not verify.
  std::string assinados = der::derSet(atributos, 0x31);
  // The empty options stand for SHA-256 with PKCS #1 v1.5, which must agree with the algorithms
  // declared below.
  auto assinatura = assinante.assinar(calcularResumo(Resumo::SHA256, {assinados}), {});
  if (!assinatura) return std::unexpected(assinatura.error());
  std::string algAssinatura;
  switch (EVP_PKEY_get_base_id(assinante.chavePublica())) {
    // RSA names only the key's algorithm, with a NULL parameter, and leaves the digest to the
    // SignerInfo's own field; ECDSA names the digest along with it.
    case EVP_PKEY_RSA: algAssinatura = der::seq(der::oid(rsaEncryption) + der::nulo()); break;
    case EVP_PKEY_EC: algAssinatura = der::algoritmo(ecdsaComSha256); break;
    default: return falha(TipoErro::entrada, "tipo de chave não suportado");
  }
  std::string signerInfo = der::seq(der::inteiro(1) + der::seq(derEmissor(cert) + derSerial(cert)) +
                                    der::algoritmo(idSha256) + der::derSet(atributos, 0xA0) +
                                    algAssinatura + der::octetos(*assinatura));
  std::string proprio = derCert(cert), certs = proprio;
  for (auto& c : cadeia) {
    std::string d = derCert(c.get());
    // The signer's certificate already stands first, so a chain that includes it does not repeat
    // it. The comparison is on the DER bytes.
    if (d != proprio) certs += d;
  }
  // The content type stands without any content, which makes the signature detached: the signed
  // bytes stay in the PDF.
  std::string signedData = der::seq(der::inteiro(1) + der::tlv(0x31, der::algoritmo(idSha256)) +
                                    der::seq(der::oid(idData)) + der::tlv(0xA0, certs) +
                                    der::tlv(0x31, signerInfo));
  return der::seq(der::oid(idSignedData) + der::tlv(0xA0, signedData));
}

}  // namespace sign
