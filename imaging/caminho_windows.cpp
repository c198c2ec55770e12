/*
 * Takes Windows, UNC and POSIX paths apart and puts them back together as plain text, without
 * asking the file system. raizDe splits off the root, which winLimpar keeps whole while it
 * resolves the remaining parts. Joining, parent and last element go through winLimpar, so their
 * results have one kind of separator and none at the end except after a root.
 */
#include "imaging/caminho_windows.hpp"

#include <vector>

#include "base/texto.hpp"

namespace {

bool separador(char c) { return c == '\\' || c == '/'; }
bool letra(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The root the path starts with ("C:\", "\\servidor\pasta\", "/") and where the rest begins.
struct Raiz {
  std::string texto;  // with its separator at the end when it has one
  // Counts characters of the source, not of texto: "\\srv" gives the texto "\\srv\" with 6
  // characters but a fim of 5.
  size_t fim = 0;
};

Raiz raizDe(std::string_view s, char sep) {
  if (ehPosix(s)) return {"/", 1};
  if (s.size() >= 2 && letra(s[0]) && s[1] == ':') {
    if (s.size() >= 3 && separador(s[2])) return {std::string(s.substr(0, 2)) + sep, 3};
    return {std::string(s.substr(0, 2)), 2};  // "C:x": relative to the drive's folder
  }
  if (s.size() >= 2 && separador(s[0]) && separador(s[1])) {
    // "\\servidor\pasta\": the server and the share are the root
    size_t i = 2;
    std::string r(2, sep);
    for (int parte = 0; parte < 2 && i < s.size(); ++parte) {
      size_t j = i;
      while (j < s.size() && !separador(s[j])) ++j;
      r.append(s.substr(i, j - i));
      r += sep;
      i = j < s.size() ? j + 1 : j;
    }
    return {r, i};
  }
  return {"", 0};
}

}  // namespace

std::string winAparar(std::string_view s) {
  s = aparar(s);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return aparado(s);
}

bool ehPosix(std::string_view s) { return !s.empty() && s[0] == '/' && !(s.size() >= 2 && s[1] == '/'); }

bool winAbsoluto(std::string_view s) {
  if (ehPosix(s)) return true;
  if (s.size() >= 3 && letra(s[0]) && s[1] == ':' && separador(s[2])) return true;
  return s.size() >= 2 && separador(s[0]) && separador(s[1]);
}

bool winTemDoisPontosBarra(std::string_view s) { return s.find(":\\") != std::string_view::npos; }

std::string winLimpar(std::string_view s) {
  if (s.empty()) return "";
  const char sep = ehPosix(s) ? '/' : '\\';
  Raiz raiz = raizDe(s, sep);
  std::vector<std::string_view> partes;
  size_t i = raiz.fim;
  // i equal to s.size() is still a valid start and gives an empty part, which is skipped like
  // those of doubled or trailing separators.
  while (i <= s.size()) {
    size_t j = i;
    while (j < s.size() && !separador(s[j])) ++j;
    std::string_view p = s.substr(i, j - i);
    if (p.empty() || p == ".") {
    } else if (p == "..") {
      // Under a root, a ".." with nothing left to remove is dropped, so "C:\..\x" becomes "C:\x",
      // while the relative "..\..\x" keeps both.
      if (!partes.empty() && partes.back() != "..") partes.pop_back();
      else if (raiz.texto.empty()) partes.push_back(p);  // a relative path keeps climbing
    } else {
      partes.push_back(p);
    }
    i = j + 1;
  }
  std::string r = raiz.texto;
  for (size_t k = 0; k < partes.size(); ++k) {
    if (k) r += sep;
    r.append(partes[k]);
  }
  if (r.empty()) return ".";
  return r;
}

std::string winJuntar(std::string_view a, std::string_view b) {
  if (b.empty()) return winLimpar(a);
  if (a.empty()) return winLimpar(b);
  std::string r(a);
  // A rooted b does not replace a: "C:\a" and "/b" give "C:\a\b", and a ".." in b can climb into
  // a.
  r += ehPosix(a) ? '/' : '\\';
  r.append(b);
  return winLimpar(r);
}

std::string winPai(std::string_view s) {
  std::string l = winLimpar(s);
  const char sep = ehPosix(l) ? '/' : '\\';
  Raiz raiz = raizDe(l, sep);
  size_t k = l.find_last_of("\\/");
  // The last separator belongs to the root, or there is none: "C:\x" gives "C:\" and "x" gives
  // ".", while "a\b" goes past this branch and gives "a".
  if (k == std::string::npos || k + 1 <= raiz.fim) {
    if (!raiz.texto.empty()) return raiz.texto;
    return k == std::string::npos ? "." : l.substr(0, k);
  }
  return l.substr(0, k);
}

std::string winUltimo(std::string_view s) {
  std::string l = winLimpar(s);
  Raiz raiz = raizDe(l, ehPosix(l) ? '/' : '\\');
  if (l.size() <= raiz.fim && !raiz.texto.empty()) return raiz.texto;
  size_t k = l.find_last_of("\\/");
  return k == std::string::npos ? l : l.substr(k + 1);
}

bool winIguais(std::string_view a, std::string_view b) { return iguaisSemCaixa(a, b); }
