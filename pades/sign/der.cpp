/*
 * Builds DER as plain byte strings from the inside out: inner values are encoded first, then tlv
 * puts a tag and length in front, so the length is known when its header is written. OpenSSL
 * encodes integers and identifiers, and sets and attributes are joined from such pieces.
 */
#include "pades/sign/der.hpp"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <algorithm>

namespace sign::der {

std::string tlv(unsigned char tag, std::string_view c) {
  std::string r(1, char(tag));
  size_t n = c.size();
  if (n < 0x80) {
    r += char(n);
  } else {
    // Long form: the length as big-endian bytes without leading zeros, after a byte holding their
    // count with the top bit set; 300 gives 82 01 2C.
    std::string l;
    for (; n; n >>= 8) l.insert(l.begin(), char(n & 0xFF));
    r += char(0x80 | l.size());
    r += l;
  }
  r.append(c);
  return r;
}

std::string inteiro(long v) {
  ASN1_INTEGER* i = ASN1_INTEGER_new();
  ASN1_INTEGER_set(i, v);
  unsigned char* p = nullptr;
  int n = i2d_ASN1_INTEGER(i, &p);
  std::string r(reinterpret_cast<char*>(p), size_t(std::max(n, 0)));
  OPENSSL_free(p);
  ASN1_INTEGER_free(i);
  return r;
}

std::string oid(const std::string& pontuado) {
  ASN1_OBJECT* o = OBJ_txt2obj(pontuado.c_str(), 1);
  if (!o) return {};
  unsigned char* p = nullptr;
  int n = i2d_ASN1_OBJECT(o, &p);
  std::string r(reinterpret_cast<char*>(p), size_t(std::max(n, 0)));
  OPENSSL_free(p);
  ASN1_OBJECT_free(o);
  return r;
}

std::string derSet(std::vector<std::string> itens, unsigned char tag) {
  // std::string compares as unsigned bytes with a prefix first
  std::sort(itens.begin(), itens.end());
  std::string c;
  for (auto& i : itens) c += i;
  return tlv(tag, c);
}

std::string atributo(const std::string& tipo, std::string_view valor) {
  return seq(oid(tipo) + derSet({std::string(valor)}, 0x31));
}

}  // namespace sign::der
