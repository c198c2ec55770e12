/*
 * Cleans, splits and compares patient names on whole code points instead of UTF-8 bytes. Text
 * enters through deUtf8 and pontos, is filtered or split as char32_t, and leaves through paraUtf8.
 * The cleaned label and the comparison form share juntarPalavras and differ in what counts as a
 * separator. No state is kept between calls.
 */
#include "imaging/ps_texto.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <vector>

namespace {

icu::UnicodeString deUtf8(std::string_view t) { return icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), int32_t(t.size()))); }

std::string paraUtf8(const std::u32string& s) {
  icu::UnicodeString u;
  for (char32_t c : s) u.append(UChar32(c));
  std::string r;
  u.toUTF8String(r);
  return r;
}

std::u32string pontos(const icu::UnicodeString& u) {
  std::u32string r;
  // moveIndex32 steps over a surrogate pair as one, so a character outside the basic plane is one
  // element and counts once towards a length limit.
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) r.push_back(char32_t(u.char32At(i)));
  return r;
}

bool letraOuDigito(char32_t c) { return u_isalpha(UChar32(c)) || u_charType(UChar32(c)) == U_DECIMAL_DIGIT_NUMBER; }

// The words of s, separated where separa holds.
template <class F>
std::u32string juntarPalavras(const std::u32string& s, F separa) {
  std::u32string r;
  bool espaco = false;
  for (char32_t c : s) {
    if (separa(c)) {
      // Set only once something was kept, which drops leading separators; trailing ones vanish
      // because the space is written only before the next kept character.
      espaco = !r.empty();
      continue;
    }
    if (espaco) r.push_back(U' ');
    espaco = false;
    r.push_back(c);
  }
  return r;
}

char32_t dobrar(char32_t c) {
  // Holds lower-case letters only, so the text must be lowered before it gets here.
  static const std::pair<std::u32string_view, char32_t> tabela[] = {
      {U"áàâãäå", U'a'}, {U"éèêë", U'e'}, {U"íìîï", U'i'}, {U"óòôõö", U'o'},
      {U"úùûü", U'u'},   {U"ç", U'c'},    {U"ñ", U'n'},    {U"ýÿ", U'y'}};
  for (auto& [de, para] : tabela)
    if (de.find(c) != std::u32string_view::npos) return para;
  return c;
}

}  // namespace

std::string psTexto(std::string_view texto, int n) {
  std::u32string s = pontos(deUtf8(texto));
  auto separa = [](char32_t c) {
    return !(letraOuDigito(c) || u_charType(UChar32(c)) == U_NON_SPACING_MARK || c == U'\'' || c == U'-' || c == U'.');
  };
  std::u32string r = juntarPalavras(s, separa);
  if (n >= 0 && r.size() > std::size_t(n)) {
    // The cut can fall just after a word: "Ana Maria" with n = 4 gives "Ana ", trimmed to "Ana". A
    // negative n means no limit.
    r.resize(std::size_t(n));
    while (!r.empty() && r.back() == U' ') r.pop_back();
  }
  return paraUtf8(r);
}

std::pair<std::string, std::string> psSepararNome(std::string_view texto) {
  std::u32string s = pontos(deUtf8(texto));
  std::vector<std::u32string> palavras;
  std::u32string atual;
  for (char32_t c : s) {
    if (u_isUWhiteSpace(UChar32(c))) {
      if (!atual.empty()) palavras.push_back(std::move(atual));
      atual.clear();
    } else {
      atual.push_back(c);
    }
  }
  if (!atual.empty()) palavras.push_back(std::move(atual));
  if (palavras.size() < 2) return {"", std::string(texto)};
  std::u32string resto;
  for (std::size_t i = 1; i < palavras.size(); ++i) resto += (i > 1 ? U" " : U"") + palavras[i];
  return {paraUtf8(palavras[0]), paraUtf8(resto)};
}

std::string psNormNome(std::string_view texto) {
  icu::UnicodeString u = deUtf8(texto);
  u.toLower(icu::Locale::getRoot());
  std::u32string s;
  for (char32_t c : pontos(u)) {
    // Dropped before the words are formed, so "D'Ávila" becomes "davila" and not "d avila".
    if (c == U'\'' || c == U'\u2019' || c == U'`' || c == U'\u00B4') continue;
    s.push_back(dobrar(c));
  }
  return paraUtf8(juntarPalavras(s, [](char32_t c) { return !letraOuDigito(c); }));
}
