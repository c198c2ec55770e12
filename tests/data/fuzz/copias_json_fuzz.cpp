// libFuzzer target of the backup file checker: it must never crash, a body cut into pieces
// anywhere must get the verdict of the whole, and that verdict must be the one of a plain
// recursive reader written straight from the grammar.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "data/copias_json_leitor.hpp"

namespace {
// s moves forward through the text and f marks its end. A reader that fails does not put s back
// where it began, so a false has to end the whole reading. Unsigned bytes keep UTF-8 bytes above
// 0x7F from passing for control characters in texto.
struct Referencia {
  const unsigned char* s;
  const unsigned char* f;
  int profundidade = 0;

  bool fim() const { return s == f; }
  void brancos() {
    while (!fim() && (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r')) ++s;
  }
  bool aceitar(char c) {
    if (fim() || *s != static_cast<unsigned char>(c)) return false;
    ++s;
    return true;
  }
  bool digitos() {
    const unsigned char* i = s;
    while (!fim() && *s >= '0' && *s <= '9') ++s;
    return s > i;
  }
  bool texto() {
    if (!aceitar('"')) return false;
    while (!fim()) {
      unsigned char c = *s++;
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (fim()) return false;
      c = *s++;
      if (c == 'u') {
        for (int k = 0; k < 4; ++k) {
          // strchr also finds the terminating zero of its list, so a zero byte in the text needs
          // its own refusal.
          if (fim() || !std::strchr("0123456789abcdefABCDEF", *s) || *s == 0) return false;
          ++s;
        }
      } else if (!std::strchr("\"\\/bfnrt", c) || c == 0) {
        return false;
      }
    }
    return false;
  }
  // Takes what fits and leaves the rest to the caller: from 01 it reads the 0 and returns true,
  // and the leftover 1 makes documento fail at fim.
  bool numero() {
    aceitar('-');
    if (aceitar('0')) {
    } else if (fim() || *s < '1' || *s > '9' || !digitos()) {
      return false;
    }
    if (aceitar('.') && !digitos()) return false;
    if (aceitar('e') || aceitar('E')) {
      if (!aceitar('+')) aceitar('-');
      if (!digitos()) return false;
    }
    return true;
  }
  bool palavra(const char* p) {
    for (; *p; ++p)
      if (!aceitar(*p)) return false;
    return true;
  }
  bool valor() {
    brancos();
    if (fim()) return false;
    switch (*s) {
      case '"': return texto();
      case 't': return palavra("true");
      case 'f': return palavra("false");
      case 'n': return palavra("null");
      case '[': case '{': {
        bool objeto = *s++ == '{';
        // Counts the containers open now, so exactly profundidadeMaxima levels pass. The limit
        // also bounds the recursion through valor.
        if (++profundidade > profundidadeMaxima) return false;
        brancos();
        if (aceitar(objeto ? '}' : ']')) return --profundidade, true;
        for (;;) {
          if (objeto) {
            brancos();
            if (!texto()) return false;
            brancos();
            if (!aceitar(':')) return false;
          }
          if (!valor()) return false;
          brancos();
          // A comma must be followed by another value or name: in [1,] valor meets the bracket and
          // numero refuses it.
          if (aceitar(',')) continue;
          if (!aceitar(objeto ? '}' : ']')) return false;
          return --profundidade, true;
        }
      }
      default: return numero();
    }
  }
  bool documento() {
    if (!valor()) return false;
    brancos();
    return fim();
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
  const char* s = reinterpret_cast<const char*>(d);
  leitorJSON inteiro;
  bool todo = inteiro.ler(s, n) && inteiro.fim();

  // The last byte picks pieces of 1 to 13 bytes and is still read as text: a closing brace, 125,
  // leaves 8 and gives pieces of 9. Empty input has no last byte to look at.
  size_t passo = n ? size_t(d[n - 1] % 13) + 1 : 1;
  leitorJSON emPedacos;
  bool ok = true;
  for (size_t i = 0; i < n && ok; i += passo) ok = emPedacos.ler(s + i, n - i < passo ? n - i : passo);
  if ((ok && emPedacos.fim()) != todo) __builtin_trap();

  Referencia ref{d, d + n};
  if (ref.documento() != todo) __builtin_trap();
  return 0;
}
