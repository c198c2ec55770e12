/*
 * Derives the digest under which a link's key is registered, so that the service is handed neither
 * the key nor the proof.
 */
#include "links/prova.hpp"

#include <openssl/sha.h>

#include "base/base64.hpp"
#include "base/resumo.hpp"

std::string provaResumo(std::string_view rotulo, std::string_view id, std::string_view chave) {
  std::string dados = std::string(rotulo).append(id).append("|").append(chave);
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(dados.data()), dados.size(), d);
  // The outer hash covers the base64url text of the proof, not its 32 raw bytes; hashing those
  // would give another digest.
  return hexSHA256(base64URLCodificar(std::string_view(reinterpret_cast<const char*>(d), sizeof d)));
}
