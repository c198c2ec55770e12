/*
 * Cleans text before it leaves the program: file names, template values and filled template
 * bodies. Lengths and replacements respect UTF-8 characters, with pontos splitting a text into
 * code points for semAcento and waParam. The functions keep no state between calls.
 */
#include "whatsapp/whatsapp_texto.hpp"

#include <utility>

#include "base/texto.hpp"

namespace {
// Code points of a text; a byte that starts no valid sequence counts as one.
std::vector<std::string_view> pontos(std::string_view s) {
  // The views point into s, so they last only as long as its buffer stays unchanged.
  std::vector<std::string_view> r;
  for (size_t i = 0; i < s.size();) {
    size_t n = std::max<size_t>(sequenciaUTF8(s, i), 1);
    r.push_back(s.substr(i, n));
    i += n;
  }
  return r;
}

void substituirTodos(std::string& s, std::string_view de, std::string_view por) {
  // The search resumes after the inserted value, so a value containing the searched text cannot
  // loop forever.
  for (size_t i = s.find(de); i != std::string::npos; i = s.find(de, i + por.size())) s.replace(i, de.size(), por);
}
}  // namespace

std::string waDigitos(std::string_view texto) {
  std::string r;
  for (char c : texto)
    if (c >= '0' && c <= '9') r += c;
  return r;
}

std::string nomeSeguro(std::string_view nome) {
  if (auto barra = nome.find_last_of("/\\"); barra != std::string_view::npos) nome.remove_prefix(barra + 1);
  std::string r;
  for (char c : nome)
    if (static_cast<unsigned char>(c) >= 0x20 && std::string_view(":*?\"<>|").find(c) == std::string_view::npos)
      r += c;
  r = aparado(r);
  if (r.empty() || r == ".") r = "documento";
  if (!minusculas(r).ends_with(".pdf")) r += ".pdf";
  if (r.size() > 150) {
    // 146 bytes plus the 4 of ".pdf" make the limit of 150; the old extension falls in the part
    // cut off and is added again.
    size_t corte = 146;
    // back to the start of the character the cut would split
    while (corte > 0 && (static_cast<unsigned char>(r[corte]) & 0xC0) == 0x80) --corte;
    r = r.substr(0, corte) + ".pdf";
  }
  return r;
}

std::string semAcento(std::string_view texto) {
  static const std::pair<std::string_view, char> trocas[] = {
      {"á", 'a'}, {"à", 'a'}, {"â", 'a'}, {"ã", 'a'}, {"é", 'e'}, {"ê", 'e'}, {"í", 'i'}, {"ó", 'o'},
      {"ô", 'o'}, {"õ", 'o'}, {"ú", 'u'}, {"ü", 'u'}, {"ç", 'c'}, {"Á", 'A'}, {"À", 'A'}, {"Â", 'A'},
      {"Ã", 'A'}, {"É", 'E'}, {"Ê", 'E'}, {"Í", 'I'}, {"Ó", 'O'}, {"Ô", 'O'}, {"Õ", 'O'}, {"Ú", 'U'},
      {"Ç", 'C'}};
  std::string r;
  // Works per code point, so an unknown character gives one "_" however many bytes it has: "Ação€"
  // becomes "Acao_". A letter followed by a separate combining accent keeps the letter and gains a
  // "_".
  for (std::string_view p : pontos(texto)) {
    if (p == "\"") continue;
    if (p.size() == 1 && static_cast<unsigned char>(p[0]) <= 126) {
      r += p;
      continue;
    }
    char c = '_';
    for (const auto& [de, por] : trocas)
      if (p == de) c = por;
    r += c;
  }
  return r;
}

std::string waParam(std::string_view texto) {
  std::string r;
  bool branco = false;
  for (char c : texto) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
      branco = true;
      continue;
    }
    // The pending space is written only before a further character, which drops blanks at both
    // ends: " a \n b " becomes "a b".
    if (branco && !r.empty()) r += ' ';
    branco = false;
    r += c;
  }
  if (r.empty()) return "-";
  auto ps = pontos(r);
  // ps views r itself, so the distance between the pointers is the byte offset of code point 901,
  // where the cut falls.
  if (ps.size() > 900) r.resize(size_t(ps[900].data() - r.data()));
  return r;
}

std::string montar(std::string_view corpo, const std::vector<std::string>& valores) {
  std::string r(corpo);
  for (size_t i = 0; i < valores.size(); ++i) substituirTodos(r, "{{" + std::to_string(i + 1) + "}}", valores[i]);
  return r;
}
