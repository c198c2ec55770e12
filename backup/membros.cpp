/*
 * Hands a 32-byte data key from one computer to another through X25519 key agreement, HKDF and
 * AES-GCM. embrulharParaMembro makes a throwaway key pair, combines it with the member's public
 * key and seals the data key under the derived key; abrirDoTitular reaches the same derived key
 * from the member's private key and the public key at the head of the envelope. codigoChave and
 * confereCodigoFim let people compare a public key by its digits. No state is kept here beyond the
 * HKDF algorithm, fetched once.
 */
#include "backup/membros.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

#include "base/base64.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "cloud/rotulos.hpp"

namespace {
const char* const msgEstragada = "a chave veio estragada";
const char* const msgNaoEDaqui = "a chave veio estragada ou não é para este computador";

using Chave = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
const unsigned char* u(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Gives a null key for any length other than 32 or when OpenSSL refuses the bytes, so callers test
// the pointer.
Chave publica(std::string_view bytes) {
  return Chave(bytes.size() == 32 ? EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u(bytes), 32) : nullptr,
               &EVP_PKEY_free);
}
Chave privada(std::string_view bytes) {
  return Chave(bytes.size() == 32 ? EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u(bytes), 32) : nullptr,
               &EVP_PKEY_free);
}

// Accepts a null key and answers empty text, so one check on the result covers both a key that
// could not be made and one that could not be read.
std::string bytesPublicos(EVP_PKEY* k) {
  std::string r(32, '\0');
  size_t n = r.size();
  if (!k || EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(r.data()), &n) != 1 || n != 32) return {};
  return r;
}

// Either side gets the same 32 bytes from its own private key and the other's public key. The
// result is raw key material, which the callers pass through HKDF rather than use directly.
Resultado<std::string> segredoComum(EVP_PKEY* minha, EVP_PKEY* dele) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> c(EVP_PKEY_CTX_new(minha, nullptr), &EVP_PKEY_CTX_free);
  std::string r(32, '\0');
  size_t n = r.size();
  if (!c || EVP_PKEY_derive_init(c.get()) != 1 || EVP_PKEY_derive_set_peer(c.get(), dele) != 1 ||
      EVP_PKEY_derive(c.get(), reinterpret_cast<unsigned char*>(r.data()), &n) != 1 || n != 32)
    return falha("não consegui combinar as chaves (X25519)");
  return r;
}

// Wipes key material once it is no longer needed.
struct Apagar {
  // Only a reference: the string must outlive this object, so each Apagar is declared after the
  // string it wipes and runs before that string is freed, on every return path.
  std::string& s;
  ~Apagar() { OPENSSL_cleanse(s.data(), s.size()); }
};

// Reads n bytes with the most significant first; n must be at most 8 to fit: bytes 01 02 give 258.
uint64_t grande(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Keeps the last three digits and pads with zeros: 12345 gives "345" and 7 gives "007".
std::string tres(uint64_t v) {
  std::string s = std::to_string(v % 1000);
  return std::string(3 - s.size(), '0') + s;
}

std::string soDigitos(std::string_view s) {
  std::string r;
  for (char c : s)
    if (c >= '0' && c <= '9') r += c;
  return r;
}
}  // namespace

std::string codigoChave(std::string_view pub) {
  unsigned char h[32];
  unsigned int n = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!c || EVP_DigestInit_ex(c.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(c.get(), rotulo::codigoChave.data(), rotulo::codigoChave.size()) != 1 ||
      EVP_DigestUpdate(c.get(), pub.data(), pub.size()) != 1 || EVP_DigestFinal_ex(c.get(), h, &n) != 1)
    return {};
  // Uses 20 of the 32 hash bytes: 4 for a, 8 for b, 8 for k, cut to 6, 6 and 9 digits. With a =
  // 12345 the first two groups are "012 345"; the leading zeros keep the code at 21 digits.
  uint64_t a = grande(h, 4) % 1000000, b = grande(h + 4, 8) % 1000000, k = grande(h + 12, 8) % 1000000000;
  return tres(a / 1000) + " " + tres(a) + " " + tres(b / 1000) + " " + tres(b) + " " + tres(k / 1000000) + " " +
         tres(k / 1000) + " " + tres(k);
}

bool confereCodigoFim(std::string_view pub, std::string_view digitado) {
  std::string d = soDigitos(digitado);
  // An empty key is refused explicitly, since codigoChave would still make 21 digits from empty
  // text.
  if (d.size() != 21 || pub.empty()) return false;
  std::string c = soDigitos(codigoChave(pub));
  // codigoChave answers empty text when hashing fails; this check turns that into a mismatch and
  // keeps the comparison below within 21 bytes.
  if (c.size() != 21) return false;
  return CRYPTO_memcmp(c.data(), d.data(), 21) == 0;
}

Resultado<std::string> chaveMembroKEK(std::string_view segredo, std::string_view pubMembro,
                                      std::string_view pubEnvelope) {
  // The member's key comes first, then the envelope's. Sealing and opening must pass them in this
  // order, or the derived keys differ and the envelope does not open.
  std::string info = std::string(rotulo::membroKEK).append(pubMembro).append(pubEnvelope);
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> c(kdf ? EVP_KDF_CTX_new(kdf) : nullptr,
                                                              &EVP_KDF_CTX_free);
  std::string r(32, '\0');
  char sha[] = "SHA256";
  OSSL_PARAM ps[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, sha, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(segredo.data()), segredo.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end(),
  };
  if (!c || EVP_KDF_derive(c.get(), reinterpret_cast<unsigned char*>(r.data()), r.size(), ps) != 1)
    return falha("erro interno: a derivação de chave falhou");
  return r;
}

Resultado<ParMembro> parMembroNovo() {
  Chave k(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), &EVP_PKEY_free);
  ParMembro p;
  p.privada.assign(32, '\0');
  size_t n = 32;
  if (!k || EVP_PKEY_get_raw_private_key(k.get(), reinterpret_cast<unsigned char*>(p.privada.data()), &n) != 1 ||
      n != 32)
    return falha("não consegui criar a chave deste computador");
  p.pub = base64Codificar(bytesPublicos(k.get()));
  return p;
}

Resultado<std::string> pubDaPrivada(std::string_view bytes) {
  Chave k = privada(bytes);
  std::string pub = bytesPublicos(k.get());
  if (pub.empty()) return falha("chave deste computador inválida");
  return base64Codificar(pub);
}

Resultado<std::string> embrulharParaMembro(std::string_view chave, std::string_view pub) {
  auto pubMembro = base64Decodificar(pub);
  Chave dele = pubMembro ? publica(*pubMembro) : Chave(nullptr, &EVP_PKEY_free);
  if (!dele) return falha("chave pública inválida");
  if (chave.size() != 32) return falha("chave de dados inválida");
  Chave minha(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), &EVP_PKEY_free);
  std::string minhaPub = bytesPublicos(minha.get());
  // Also catches a failed key generation, as bytesPublicos answers empty for a null key.
  if (minhaPub.empty()) return falha("não consegui criar a chave do envelope");
  auto comum = segredoComum(minha.get(), dele.get());
  if (!comum) return std::unexpected(comum.error());
  Apagar a1{*comum};
  auto kek = chaveMembroKEK(*comum, *pubMembro, minhaPub);
  if (!kek) return std::unexpected(kek.error());
  Apagar a2{*kek};
  auto nonce = bytesAleatorios(12);
  if (!nonce) return std::unexpected(nonce.error());
  std::string selada = aesGCMSelar(*kek, *nonce, rotulo::membroEmbrulho, chave);
  // 32 bytes of key plus the 16-byte GCM tag; any other size means the sealing failed.
  if (selada.size() != 48) return falha("erro interno: a selagem da chave falhou");
  // The layout is public key (32), nonce (12), sealed key (48): 92 bytes, the size abrirDoTitular
  // insists on before slicing.
  return base64Codificar(minhaPub + *nonce + selada);
}

Resultado<std::string> abrirDoTitular(std::string_view envelope, std::string_view privadaBytes) {
  auto e = base64Decodificar(envelope);
  if (!e || e->size() != 92) return falha(msgEstragada);
  std::string_view v(*e);
  Chave dele = publica(v.substr(0, 32));
  if (!dele) return falha(msgEstragada);
  Chave minha = privada(privadaBytes);
  // The envelope does not carry the member's public key, so it is worked out again from the
  // private one to rebuild the same HKDF input.
  std::string minhaPub = bytesPublicos(minha.get());
  if (minhaPub.empty()) return falha("chave deste computador inválida");
  auto comum = segredoComum(minha.get(), dele.get());
  if (!comum) return std::unexpected(comum.error());
  Apagar a1{*comum};
  auto kek = chaveMembroKEK(*comum, minhaPub, v.substr(0, 32));
  if (!kek) return std::unexpected(kek.error());
  Apagar a2{*kek};
  auto chave = aesGCMAbrir(*kek, v.substr(32, 12), rotulo::membroEmbrulho, v.substr(44));
  // A wrong private key and a damaged envelope both end here, since GCM cannot tell them apart;
  // hence the message names both.
  if (!chave || chave->size() != 32) return falha(msgNaoEDaqui);
  return *chave;
}
