/*
 * Signs with a private key that OpenSSL holds in memory. The key's type picks the path: Ed25519
 * and Ed448 use the one-shot digest-sign calls, other types use EVP_PKEY_sign over a digest the
 * caller has computed. Both ask for the size first, then sign.
 */
#include "pades/sign/assinante.hpp"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

namespace sign {

AssinanteEVP::AssinanteEVP(EVP_PKEY* chave) : chave_(chave) { EVP_PKEY_up_ref(chave_); }
AssinanteEVP::~AssinanteEVP() { EVP_PKEY_free(chave_); }

Resultado<std::string> AssinanteEVP::assinar(std::string_view resumo, const OpcoesAssinatura& o) {
  auto falhou = [] { return falha("a chave não assinou o documento"); };
  std::string sig;
  size_t n = 0;
  auto bytes = reinterpret_cast<const unsigned char*>(resumo.data());
  int tipo = EVP_PKEY_get_base_id(chave_);
  if (tipo == EVP_PKEY_ED25519 || tipo == EVP_PKEY_ED448) {
    // these keys sign the message itself, with no digest of their own choice
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!c || EVP_DigestSignInit(c.get(), nullptr, nullptr, nullptr, chave_) != 1 ||
        EVP_DigestSign(c.get(), nullptr, &n, bytes, resumo.size()) != 1)
      return falhou();
    sig.resize(n);
    if (EVP_DigestSign(c.get(), reinterpret_cast<unsigned char*>(sig.data()), &n, bytes,
                       resumo.size()) != 1)
      return falhou();
    sig.resize(n);
    return sig;
  }
  const EVP_MD* md = EVP_get_digestbyname(o.hash.c_str());
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> c(EVP_PKEY_CTX_new(chave_, nullptr),
                                                                 EVP_PKEY_CTX_free);
  // Naming the digest makes PKCS #1 v1.5 wrap it in its DigestInfo, and lets OpenSSL refuse input
  // of the wrong length.
  if (!md || !c || EVP_PKEY_sign_init(c.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(c.get(), md) != 1)
    return falhou();
  if (tipo == EVP_PKEY_RSA && o.pss &&
      (EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
       EVP_PKEY_CTX_set_rsa_pss_saltlen(c.get(), o.sal) != 1))
    return falhou();
  if (EVP_PKEY_sign(c.get(), nullptr, &n, bytes, resumo.size()) != 1) return falhou();
  sig.resize(n);
  if (EVP_PKEY_sign(c.get(), reinterpret_cast<unsigned char*>(sig.data()), &n, bytes,
                    resumo.size()) != 1)
    return falhou();
  // The first call gave an upper bound. A P-256 signature in DER takes up to 72 bytes but is often
  // 70 or 71, and the spare bytes must not remain.
  sig.resize(n);
  return sig;
}

}  // namespace sign
