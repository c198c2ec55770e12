/*
 * Handles text byte by byte, independent of the locale: case changes touch ASCII only, so UTF-8
 * sequences pass through unchanged. sequenciaUTF8 holds the rules for well-formed text, and
 * utf8Valido walks a string by the lengths it returns, stopping at the first 0. Trimming,
 * comparing and percent-encoding work on bytes without validating them.
 */
#include "base/texto.hpp"

#include <algorithm>

namespace {
char minuscula(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
}  // namespace

void utf8Acrescentar(uint32_t cp, std::string& r) {
  // U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
  if (cp < 0x80) {
    r += char(cp);
  } else if (cp < 0x800) {
    r += char(0xC0 | (cp >> 6));
    r += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    r += char(0xE0 | (cp >> 12));
    r += char(0x80 | ((cp >> 6) & 0x3F));
    r += char(0x80 | (cp & 0x3F));
  } else {
    r += char(0xF0 | (cp >> 18));
    r += char(0x80 | ((cp >> 12) & 0x3F));
    r += char(0x80 | ((cp >> 6) & 0x3F));
    r += char(0x80 | (cp & 0x3F));
  }
}

std::string_view aparar(std::string_view s) {
  const char* b = " \t\r\n\f\v";
  auto i = s.find_first_not_of(b);
  if (i == std::string_view::npos) return {};
  return s.substr(i, s.find_last_not_of(b) - i + 1);
}

std::string aparado(std::string_view s) { return std::string(aparar(s)); }

std::string minusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = minuscula(c);
  return r;
}

bool iguaisSemCaixa(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return minuscula(x) == minuscula(y); });
}

size_t sequenciaUTF8(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n;
  // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so none of
  // them starts a sequence.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3;
  else if (c >= 0xF0 && c <= 0xF4) n = 4;
  else return 0;
  // A sequence cut off by the end of the text counts as malformed; this also keeps the reads below
  // inside s.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  auto c1 = static_cast<unsigned char>(s[i + 1]);
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
      (c == 0xF4 && c1 > 0x8F))
    return 0;  // overlong forms, surrogates, beyond U+10FFFF
  return n;
}

size_t pontosDeCodigo(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string codificarURL(std::string_view s, std::string_view manter) {
  static const char hex[] = "0123456789ABCDEF";
  std::string r;
  // Unsigned, so that bytes from 0x80 up still index hex within 0 to 15: C3 becomes %C3.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || manter.find(char(c)) != std::string_view::npos) {
      r += char(c);
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

bool utf8Valido(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = sequenciaUTF8(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}
