/*
 * Picks one phone number out of free text and reduces it to a key for comparison. telDigitos cuts
 * the field with pedacos, cleans each piece with soDigitosSemZeros, rejoins short prefixes, then
 * prefers a mobile by celularBR. chaveTel builds on that result, so both give an empty string for
 * text with no digit other than zero.
 */
#include "base/telefone.hpp"

#include <cctype>
#include <vector>

namespace {
bool branco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Splits at "/", ";", ",", "|" and at the words "e"/"ou" standing between blanks.
std::vector<std::string> pedacos(std::string_view t) {
  std::vector<std::string> r;
  std::string atual;
  size_t i = 0;
  auto palavra = [&](size_t pos, std::string_view w) {
    // A word at the very start or end lacks a blank on one side, so it stays text.
    if (pos + w.size() >= t.size() || pos == 0) return false;
    if (!branco(t[pos - 1]) || !branco(t[pos + w.size()])) return false;
    for (size_t k = 0; k < w.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(t[pos + k])) != w[k]) return false;
    return true;
  };
  while (i < t.size()) {
    char c = t[i];
    if (c == '/' || c == ';' || c == ',' || c == '|') {
      r.push_back(std::move(atual));
      atual.clear();
      ++i;
    } else if (palavra(i, "e") || palavra(i, "ou")) {
      r.push_back(std::move(atual));
      atual.clear();
      i += (std::tolower(static_cast<unsigned char>(t[i])) == 'e') ? 1 : 2;
    } else {
      atual += c;
      ++i;
    }
  }
  r.push_back(std::move(atual));
  return r;
}

std::string soDigitosSemZeros(std::string_view s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9') d += c;
  size_t z = d.find_first_not_of('0');
  return z == std::string::npos ? std::string() : d.substr(z);
}

bool celularBR(const std::string& d) {
  std::string_view v = d;
  if (v.size() == 13 && v.starts_with("55")) v.remove_prefix(2);
  return v.size() == 11 && v[2] == '9';
}
}  // namespace

std::string telDigitos(std::string_view texto) {
  std::vector<std::string> kept;
  for (auto& p : pedacos(texto)) {
    std::string d = soDigitosSemZeros(p);
    if (d.empty()) continue;
    // An area code cut off from its number is glued back: "011 / 98765-4321" gives 11, then
    // 11987654321.
    if (!kept.empty() && kept.back().size() <= 3) kept.back() += d;
    else kept.push_back(d);
  }
  std::vector<std::string> longos;
  for (auto& k : kept)
    if (k.size() >= 10) longos.push_back(k);
  for (auto& k : longos)
    if (celularBR(k)) return k;
  if (!longos.empty()) return longos.front();
  return soDigitosSemZeros(texto);
}

std::string chaveTel(std::string_view texto) {
  std::string d = telDigitos(texto);
  // Only above 11 digits is 55 taken as the country code; 55987654321 keeps it as area code.
  if (d.size() > 11 && d.starts_with("55")) d = d.substr(2);
  if (d.size() < 10) return d;
  // 11987654321 and 1187654321 both give 1187654321.
  return d.substr(0, 2) + d.substr(d.size() - 8);
}
