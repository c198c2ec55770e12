/*
 * Reduces names to a form in which spelling differences no longer matter. tolviNorm folds accents,
 * then lowers the case, then collapses blanks through tolviColapsar; tolviNormProc adds the
 * cleaning synonyms on top.
 */
#include "assistant/tolvi_norm.hpp"

#include <array>
#include <utility>

#include "base/texto.hpp"

namespace {
// The letters folded, as UTF-8: the accents a Brazilian name or procedure carries.
constexpr std::array<std::pair<std::string_view, char>, 26> dobras = {{
    {"á", 'a'}, {"à", 'a'}, {"â", 'a'}, {"ã", 'a'}, {"é", 'e'}, {"ê", 'e'}, {"í", 'i'},
    {"ó", 'o'}, {"ô", 'o'}, {"õ", 'o'}, {"ú", 'u'}, {"ü", 'u'}, {"ç", 'c'}, {"Á", 'A'},
    {"À", 'A'}, {"Â", 'A'}, {"Ã", 'A'}, {"É", 'E'}, {"Ê", 'E'}, {"Í", 'I'}, {"Ó", 'O'},
    {"Ô", 'O'}, {"Õ", 'O'}, {"Ú", 'U'}, {"Ç", 'C'}, {"\"", '\0'},
}};

// Entries must already be in the form tolviNorm returns, because they are compared with its result
// as they stand.
constexpr std::array<std::string_view, 9> sinonimosLimpeza = {
    "limpeza",           "raspagem",              "profilaxia",
    "profilaxia/raspagem", "raspagem/profilaxia", "raspagem / profilaxia",
    "raspagem e profilaxia", "profilaxia / raspagem", "profilaxia e raspagem"};

bool branco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::string tolviColapsar(std::string_view texto) {
  std::string r;
  bool espaco = false;
  for (char c : aparar(texto)) {
    if (branco(c)) {
      espaco = true;
      continue;
    }
    // A run of blanks is written only once a visible character follows it, and never at the start.
    if (espaco && !r.empty()) r += ' ';
    espaco = false;
    r += c;
  }
  return r;
}

std::string tolviNorm(std::string_view texto) {
  std::string r;
  std::string_view s = aparar(texto);
  for (size_t i = 0; i < s.size();) {
    bool dobrada = false;
    for (const auto& [de, para] : dobras) {
      if (!s.substr(i).starts_with(de)) continue;
      // The double quote maps to '\0': it is consumed but adds nothing.
      if (para) r += para;
      i += de.size();
      dobrada = true;
      break;
    }
    // Other characters are copied byte by byte, so letters outside the table survive unchanged.
    if (!dobrada) r += s[i++];
  }
  return tolviColapsar(minusculas(r));
}

std::string tolviNormProc(std::string_view nome) {
  std::string n = tolviNorm(nome);
  for (auto s : sinonimosLimpeza)
    if (n == s) return tolviNorm("Raspagem/profilaxia");
  return n;
}
