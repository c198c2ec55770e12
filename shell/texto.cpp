/*
 * Turns a code point into one to four UTF-8 bytes, the length chosen by its range.
 */
#include "shell/texto.hpp"

void utf8Acrescentar(uint32_t cp, std::string& r) {
  if (cp < 0x80) {
    r += char(cp);
  } else if (cp < 0x800) {
    // U+00E9 becomes 0xC3, then 0xA9.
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
