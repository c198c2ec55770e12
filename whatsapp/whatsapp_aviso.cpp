/*
 * Opens a sealed notice in one pass: it splits the envelope, agrees a secret between this
 * computer's X25519 key and the ephemeral key, hashes that into an AES-256 key and decrypts with
 * GCM. Each stage returns its own error text, and the plaintext leaves the function only after the
 * tag has matched. No state is kept between calls.
 */
#include "whatsapp/whatsapp_aviso.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "cloud/rotulos.hpp"

namespace {
using Chave = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
const unsigned char* u(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* u(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Together 60 bytes, the shortest envelope accepted; one of exactly 60 carries an empty
// ciphertext.
constexpr size_t tamChave = 32, tamNonce = 12, tamTag = 16;
}  // namespace

Resultado<std::string> abrirAvisoWA(const std::string& privada, std::string_view envelope) {
  if (envelope.size() < tamChave + tamNonce + tamTag) return falha("aviso curto");
  std::string efemera(envelope.substr(0, tamChave));
  // The length is tested first because OpenSSL is told to read 32 bytes whatever the string holds;
  // another length leaves a null key, refused below.
  Chave minha(privada.size() == tamChave
                  ? EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, u(privada), tamChave)
                  : nullptr,
              &EVP_PKEY_free);
  Chave dela(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u(efemera), tamChave), &EVP_PKEY_free);
  std::string publica(tamChave, '\0'), segredo(tamChave, '\0');
  size_t np = tamChave, ns = tamChave;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> d(minha ? EVP_PKEY_CTX_new(minha.get(), nullptr) : nullptr,
                                                                &EVP_PKEY_CTX_free);
  // The null tests come first, so the short circuit keeps the later calls from receiving a null
  // key or context. The public key is recomputed from the private one because the hash below
  // includes it.
  if (!minha || !dela || !d || EVP_PKEY_get_raw_public_key(minha.get(), u(publica), &np) != 1 ||
      EVP_PKEY_derive_init(d.get()) != 1 || EVP_PKEY_derive_set_peer(d.get(), dela.get()) != 1 ||
      EVP_PKEY_derive(d.get(), u(segredo), &ns) != 1 || ns != tamChave)
    return falha("aviso: acordo de chaves falhou");
  // a low-order ephemeral key gives the all-zero secret, which anybody could compute
  if (std::all_of(segredo.begin(), segredo.end(), [](char c) { return c == 0; })) return falha("aviso: chave inválida");

  // The order of these four parts is part of the format: the sealing side must hash the same bytes
  // in the same order.
  std::string material = std::string(rotulo::avisoChave) + segredo + efemera + publica;
  unsigned char chave[32];
  bool derivada = EVP_Digest(material.data(), material.size(), chave, nullptr, EVP_sha256(), nullptr) == 1;
  // Wiped before the result is tested, so the failure return leaves no secret in these buffers
  // either.
  OPENSSL_cleanse(material.data(), material.size());
  OPENSSL_cleanse(segredo.data(), segredo.size());
  if (!derivada) return falha("aviso: derivação falhou");

  std::string_view nonce = envelope.substr(tamChave, tamNonce);
  std::string_view cifra = envelope.substr(tamChave + tamNonce, envelope.size() - tamChave - tamNonce - tamTag);
  std::string tag(envelope.substr(envelope.size() - tamTag));
  std::string texto(cifra.size(), '\0');
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0, fim = 0;
  // The order matters: the nonce length is set before the nonce, the additional data goes in (with
  // no output buffer) before the ciphertext, and the tag is set before the final call, which is
  // the one that checks it.
  bool ok = c && EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, int(tamNonce), nullptr) == 1 &&
            EVP_DecryptInit_ex(c.get(), nullptr, nullptr, chave, u(nonce)) == 1 &&
            EVP_DecryptUpdate(c.get(), nullptr, &n, u(rotulo::avisoExtra), int(rotulo::avisoExtra.size())) == 1 &&
            EVP_DecryptUpdate(c.get(), u(texto), &n, u(cifra), int(cifra.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, int(tamTag), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c.get(), u(texto) + n, &fim) == 1;
  OPENSSL_cleanse(chave, sizeof chave);
  if (!ok) return falha("aviso: não autenticou");
  return texto;
}
