/*
 * Hashes bytes with OpenSSL and writes the digest in hex, high half first: byte 165 becomes "a5".
 */
#include "shell/resumo.hpp"

#include <openssl/evp.h>

std::string hexSHA256(std::string_view dados) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(dados.data(), dados.size(), d, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string r;
  for (unsigned i = 0; i < n; ++i) {
    r += hex[d[i] >> 4];
    r += hex[d[i] & 15];
  }
  return r;
}
