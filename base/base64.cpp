/*
 * Converts bytes to Base64 text and back by packing three bytes into a 24-bit number and cutting
 * it into four 6-bit alphabet indexes. Both encoders share one routine that differs by alphabet
 * and padding. The decoders are separate: the padded one works in blocks of four, the URL one as a
 * running stream of bits.
 */
#include "base/base64.hpp"

namespace {
constexpr std::string_view padrao =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string codificar(std::string_view b, std::string_view alfabeto, bool completar) {
  std::string r;
  // Rounds up to whole blocks: 4 bytes reserve 8 characters.
  r.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < b.size(); i += 3) {
    unsigned v = (unsigned char)b[i] << 16 | (unsigned char)b[i + 1] << 8 | (unsigned char)b[i + 2];
    r += alfabeto[v >> 18];
    r += alfabeto[(v >> 12) & 63];
    r += alfabeto[(v >> 6) & 63];
    r += alfabeto[v & 63];
  }
  size_t resto = b.size() - i;
  if (resto > 0) {
    // One or two bytes are left, with zero bits filling the rest. The single byte 0x4D gives
    // indexes 19 and 16, so "TQ", then "==" when padding is wanted.
    unsigned v = (unsigned char)b[i] << 16 | (resto == 2 ? (unsigned char)b[i + 1] << 8 : 0);
    r += alfabeto[v >> 18];
    r += alfabeto[(v >> 12) & 63];
    if (resto == 2) r += alfabeto[(v >> 6) & 63];
    if (completar) r.append(3 - resto, '=');
  }
  return r;
}
}  // namespace

std::string base64Codificar(std::string_view bytes) { return codificar(bytes, padrao, true); }
std::string base64URLCodificar(std::string_view bytes) { return codificar(bytes, url, false); }

std::optional<std::string> base64Decodificar(std::string_view t) {
  if (t.size() % 4 != 0) return std::nullopt;
  std::string r;
  r.reserve(t.size() / 4 * 3);
  for (size_t i = 0; i < t.size(); i += 4) {
    bool ultimo = i + 4 == t.size();
    unsigned v = 0;
    int validos = 0;
    for (int k = 0; k < 4; ++k) {
      char c = t[i + k];
      // An '=' anywhere else falls through to the alphabet search, which does not find it, and the
      // text is refused.
      if (c == '=' && ultimo && k >= 2) {
        // padding only at the end, and nothing but padding after it
        if (k == 2 && t[i + 3] != '=') return std::nullopt;
        v <<= 6;
        continue;
      }
      auto p = padrao.find(c);
      if (p == std::string_view::npos || validos != k) return std::nullopt;
      v = v << 6 | unsigned(p);
      ++validos;
    }
    if (validos < 2) return std::nullopt;
    // Two symbols carry one byte, three carry two, four carry three: "TQ==" gives back only 0x4D.
    r += char(v >> 16);
    if (validos > 2) r += char((v >> 8) & 255);
    if (validos > 3) r += char(v & 255);
  }
  return r;
}

std::optional<std::string> base64URLDecodificar(std::string_view t) {
  // A lone last character holds 6 bits, too few for a byte.
  if (t.size() % 4 == 1) return std::nullopt;
  std::string r;
  r.reserve(t.size() * 3 / 4);
  unsigned v = 0;
  int bits = 0;
  for (char c : t) {
    auto p = url.find(c);
    if (p == std::string_view::npos) return std::nullopt;
    // The mask drops bits already written out; at most 6 are still pending here before the new
    // ones join.
    v = (v << 6 | unsigned(p)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      r += char((v >> bits) & 255);
    }
  }
  return r;
}
