/*
 * Computes SHA-256 and HMAC-SHA256 with OpenSSL and turns the raw bytes into lowercase hexadecimal
 * text.
 */
#include "base/resumo.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

std::string hexMinusculo(std::string_view bytes) {
  static const char digitos[] = "0123456789abcdef";
  std::string r;
  r.reserve(bytes.size() * 2);
  // The bytes must be unsigned, or one from 0x80 up could give a negative index. 0xAF gives
  // indexes 10 and 15, "af".
  for (unsigned char c : bytes) {
    r += digitos[c >> 4];
    r += digitos[c & 15];
  }
  return r;
}

std::string hexMinusculo(const unsigned char* bytes, size_t n) {
  return hexMinusculo(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

std::string hexSHA256(std::string_view dados) {
  // Room for the largest digest; n comes back as 32, and only those bytes become digits.
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(dados.data(), dados.size(), d, &n, EVP_sha256(), nullptr);
  return hexMinusculo(d, n);
}

std::string hexHMACSHA256(std::string_view chave, std::string_view dados) {
  unsigned char d[EVP_MAX_MD_SIZE];
  size_t n = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, chave.data(), chave.size(),
                 reinterpret_cast<const unsigned char*>(dados.data()), dados.size(), d, sizeof d, &n))
    return "";
  return hexMinusculo(d, n);
}
