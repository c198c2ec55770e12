// The signature value: computed over the byte range, written into the reservation, and the
// general CMS form for requests without a signature policy.
#include <fmt/format.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <memory>

#include "base/log.hpp"
#include "base/resumo.hpp"
#include "pades/sign/contexto.hpp"
#include "pades/sign/der.hpp"

namespace sign {
namespace {

template <class T, void (*F)(T*)>
struct Apagar {
  void operator()(T* p) const { F(p); }
};
using CMSPtr = std::unique_ptr<CMS_ContentInfo, Apagar<CMS_ContentInfo, CMS_ContentInfo_free>>;
using TSRespPtr = std::unique_ptr<TS_RESP, Apagar<TS_RESP, TS_RESP_free>>;

void liberarAtributo(X509_ATTRIBUTE* a) { X509_ATTRIBUTE_free(a); }
// Frees the stack alone. The certificates in it were pushed without a reference of their own and
// still belong to the request's chains.
void liberarPilha(STACK_OF(X509)* s) { sk_X509_free(s); }

// The time-stamp token carried by a time-stamp response.
Resultado<std::string> tokenDaResposta(const std::string& resposta) {
  auto p = reinterpret_cast<const unsigned char*>(resposta.data());
  TSRespPtr r(d2i_TS_RESP(nullptr, &p, long(resposta.size())));
  // A response can parse and still hold no token, as when the time-stamp service refuses the
  // request. The token belongs to r, so it is encoded into a text before r goes.
  if (!r || !TS_RESP_get_token(r.get())) return falha("invalid time-stamp response");
  unsigned char* d = nullptr;
  int n = i2d_PKCS7(TS_RESP_get_token(r.get()), &d);
  if (n <= 0) return falha("invalid time-stamp token");
  std::string token(reinterpret_cast<char*>(d), size_t(n));
  OPENSSL_free(d);
  return token;
}

// Each part appears only when it has something to hold, so with nothing to archive the result is
// an empty SEQUENCE, the bytes 30 00.
std::string arquivoRevogacao(const ArquivoRevogacao& a) {
  std::string r;
  auto lista = [](const std::vector<std::string>& itens) {
    std::string c;
    for (auto& i : itens) c += i;
    return der::seq(c);
  };
  if (!a.CRL.empty()) r += der::tlv(0xA0, lista(a.CRL));
  if (!a.OCSP.empty()) r += der::tlv(0xA1, lista(a.OCSP));
  if (a.Outro) r += der::tlv(0xA2, der::seq(der::oid(a.Outro->oid) + der::octetos(a.Outro->bytes)));
  return der::seq(r);
}

struct AtributoCMS {
  std::string tipo;  // dotted
  std::string valor;  // DER
};

}  // namespace

// The ESS signing-certificate attribute of the general path, under the request's digest.
static Resultado<AtributoCMS> createSigningCertificateAttribute(SignContext& c) {
  Resumo r = c.SignData.DigestAlgorithm;
  if (oidResumo(r).empty()) return falha("unsupported digest for the signing certificate");
  unsigned char* d = nullptr;
  int n = i2d_X509(c.SignData.Certificate.get(), &d);
  std::string certDer(reinterpret_cast<char*>(d), size_t(n > 0 ? n : 0));
  OPENSSL_free(d);
  std::string id;
  // The algorithm is left out for SHA-1, whose older attribute has no field for it, and for
  // SHA-256, the default of the second version, which DER does not allow to be written. SHA-384
  // and SHA-512 must name theirs.
  if (r != Resumo::SHA1 && r != Resumo::SHA256) id = der::algoritmo(std::string(oidResumo(r)));
  std::string ess = der::seq(id + der::octetos(calcularResumo(r, {certDer})));
  return AtributoCMS{r == Resumo::SHA1 ? "1.2.840.113549.1.9.16.2.12" : "1.2.840.113549.1.9.16.2.47",
                     der::seq(der::seq(ess))};
}

static Resultado<std::string> cmsGeral(SignContext& c, std::string_view a, std::string_view b) {
  auto& sd = c.SignData;
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> cadeia(sk_X509_new_null(), liberarPilha);
  // Starts at 1 because CMS_add1_signer puts the signer's own certificate in; a chain of one
  // therefore adds nothing.
  if (!sd.CertificateChains.empty() && sd.CertificateChains.front().size() >= 2)
    for (size_t i = 1; i < sd.CertificateChains.front().size(); ++i)
      sk_X509_push(cadeia.get(), sd.CertificateChains.front()[i].get());
  // PARTIAL keeps the structure open for the signer and attributes added below, DETACHED leaves
  // the content out, and BINARY stops OpenSSL from converting line endings.
  const unsigned flags = CMS_PARTIAL | CMS_DETACHED | CMS_BINARY;
  CMSPtr cms(CMS_sign(nullptr, nullptr, cadeia.get(), nullptr, flags));
  if (!cms) return falha("new signed data: could not create the signed data");
  auto atrCert = createSigningCertificateAttribute(c);
  if (!atrCert) return falhaEnvolvida("new signed data", atrCert.error());
  const char* nomeMd = nomeResumo(sd.DigestAlgorithm);
  const EVP_MD* md = EVP_get_digestbyname(nomeMd);
  // The public key is enough here: OpenSSL uses it to match the certificate and set the
  // algorithms, while the signature itself comes from the Signer further down. si belongs to cms
  // and must not be freed.
  CMS_SignerInfo* si = CMS_add1_signer(cms.get(), sd.Certificate.get(), sd.Signer->chavePublica(), md,
                                       flags | CMS_NOSMIMECAP);
  if (!si) return falha("add signer chain: the certificate does not match the signer's key");
  // the builder's own attributes, then the revocation archive and the signing certificate
  std::string resumo = calcularResumo(sd.DigestAlgorithm, {a, b});
  bool ok = CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                        OBJ_nid2obj(NID_pkcs7_data), -1) == 1;
  ASN1_TIME* agora = X509_gmtime_adj(nullptr, 0);
  ok = ok && CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, agora->type, agora, -1) == 1;
  ASN1_TIME_free(agora);
  ok = ok && CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING,
                                         resumo.data(), int(resumo.size())) == 1;
  std::string rev = arquivoRevogacao(sd.RevocationData);
  // With V_ASN1_SEQUENCE the bytes are stored as they stand, so rev must be a complete DER
  // encoding with its own tag and length; the same goes for the certificate attribute next.
  ok = ok && CMS_signed_add1_attr_by_txt(si, "1.2.840.113583.1.1.8", V_ASN1_SEQUENCE, rev.data(),
                                         int(rev.size())) == 1;
  ok = ok && CMS_signed_add1_attr_by_txt(si, atrCert->tipo.c_str(), V_ASN1_SEQUENCE,
                                         atrCert->valor.data(), int(atrCert->valor.size())) == 1;
  if (!ok) return falha("add signer chain: could not add the signed attributes");
  // the attributes stand in DER order, so that what is signed is what any encoder writes
  std::vector<std::pair<std::string, X509_ATTRIBUTE*>> ordem;
  // Takes out the first attribute until none is left. Each one removed now belongs to this
  // function, and is kept beside its encoding so that it can be put back after sorting.
  while (CMS_signed_get_attr_count(si) > 0) {
    X509_ATTRIBUTE* at = CMS_signed_delete_attr(si, 0);
    unsigned char* d = nullptr;
    int n = i2d_X509_ATTRIBUTE(at, &d);
    ordem.emplace_back(std::string(reinterpret_cast<char*>(d), size_t(n > 0 ? n : 0)), at);
    OPENSSL_free(d);
  }
  // DER orders a SET OF by the encoded bytes of its elements, and std::string compares bytes as
  // unsigned, which gives that order.
  std::sort(ordem.begin(), ordem.end(), [](auto& x, auto& y) { return x.first < y.first; });
  std::vector<std::string> encodings;
  for (auto& [enc, at] : ordem) {
    encodings.push_back(enc);
    // The add1 call copies the attribute, so the original is released in every round, even after
    // an earlier one failed.
    ok = ok && CMS_signed_add1_attr(si, at) == 1;
    liberarAtributo(at);
  }
  if (!ok) return falha("add signer chain: could not order the signed attributes");
  OpcoesAssinatura o;
  o.hash = nomeMd;
  // The digest is taken over the sorted encodings under the SET tag, and o names the same
  // algorithm that was given to CMS_add1_signer. The Signer is called directly because its private
  // key may be out of OpenSSL's reach.
  auto assinatura = sd.Signer->assinar(calcularResumo(sd.DigestAlgorithm, {der::derSet(encodings, 0x31)}), o);
  if (!assinatura) return std::unexpected(assinatura.error());
  // The signature field is borrowed from si and receives a copy of the bytes.
  ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), assinatura->data(), int(assinatura->size()));

  // The time-stamp is taken over the signature value, so it can only come after signing. It goes
  // in as an unsigned attribute, which the signature does not cover and which therefore does not
  // disturb it.
  if (!sd.TSA.URL.empty()) {
    auto resposta = c.GetTSA({*assinatura});
    if (!resposta) return falhaEnvolvida("get timestamp", resposta.error());
    auto token = tokenDaResposta(*resposta);
    if (!token) return falhaEnvolvida("parse timestamp", token.error());
    auto p = reinterpret_cast<const unsigned char*>(token->data());
    // Parsed only to confirm that the token is a CMS structure; the attribute below gets the
    // original bytes.
    CMSPtr t(d2i_CMS_ContentInfo(nullptr, &p, long(token->size())));
    if (!t) return falha("parse timestamp token: invalid CMS structure");
    while (CMS_unsigned_get_attr_count(si) > 0) liberarAtributo(CMS_unsigned_delete_attr(si, 0));
    if (CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                      token->data(), int(token->size())) != 1)
      return falha("could not add the time-stamp token");
  }
  unsigned char* d = nullptr;
  int n = i2d_CMS_ContentInfo(cms.get(), &d);
  if (n <= 0) return falha("could not encode the signed data");
  std::string r(reinterpret_cast<char*>(d), size_t(n));
  OPENSSL_free(d);
  return r;
}

// The byte range is two pairs of start and length around the reservation. With 0, 840, 960, 240
// the signature covers bytes 0 to 839 and 960 to 1199. The request then decides the form: a bare
// time-stamp token over those bytes, CAdES under a policy, or the general CMS.
Resultado<std::string> SignContext::createSignature() {
  std::string_view buf = OutputBuffer;
  std::string_view a = buf.substr(size_t(ByteRangeValues[0]), size_t(ByteRangeValues[1]));
  std::string_view b = buf.substr(size_t(ByteRangeValues[2]), size_t(ByteRangeValues[3]));
  if (SignData.Signature.CertType == TipoCert::carimbo) {
    auto resposta = GetTSA({a, b});
    if (!resposta) return falhaEnvolvida("get timestamp", resposta.error());
    auto token = tokenDaResposta(*resposta);
    if (!token) return falhaEnvolvida("parse timestamp", token.error());
    return token;
  }
  if (SignData.Policy) {
    // Stands in for a missing chain, since cadeia is a reference and needs an object that outlives
    // the expression.
    static const std::vector<Certificado> semCadeia;
    const auto& cadeia = SignData.CertificateChains.empty() ? semCadeia : SignData.CertificateChains.front();
    return buildCAdES({a, b}, *SignData.Signer, SignData.Certificate.get(), cadeia, SignData.Policy);
  }
  return cmsGeral(*this, a, b);
}

Resultado<void> SignContext::replaceSignature() {
  auto assinatura = createSignature();
  if (!assinatura) return falhaEnvolvida("failed to create signature", assinatura.error());
  std::string hex = hexMinusculo(*assinatura);
  // Both sizes are counted in hex digits, two for each byte of the signature.
  if (hex.size() > SignatureMaxLength) {
    logLinha("Signature too long, retrying with increased buffer size.");
    // Grows the base by the shortfall plus 2: a signature of 9000 digits against a reservation of
    // 8192 adds 810. A larger reservation moves the offsets after it, so SignPDF must build and
    // sign the document again. Even when that succeeds this call returns errAssinaturaRefeita, so
    // the outer pass stops before writing its outdated signature.
    SignatureMaxLengthBase += uint32_t(hex.size()) - SignatureMaxLength + 2;
    if (auto r = SignPDF(); !r) return std::unexpected(r.error());
    return std::unexpected(errAssinaturaRefeita());
  }
  // the reservation is overwritten in place: no byte outside the brackets moves
  size_t p = size_t(ByteRangeValues[1]) + 1;
  // The first stretch starts at 0 and ends before the opening bracket, so its length is the
  // bracket's position and one more is the first digit. Replacing as many characters as are
  // written keeps the file's length; a shorter signature leaves the rest of the reservation as it
  // was.
  OutputBuffer.replace(p, hex.size(), hex);
  return {};
}

}  // namespace sign
