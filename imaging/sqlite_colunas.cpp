#include "imaging/sqlite_colunas.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>
#include <optional>

#include "base/texto.hpp"

namespace {

std::string maiusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return r;
}

char fechoDe(char c) {
  switch (c) {
    case '"': case '\'': case '`': return c;
    case '[': return ']';
    default: return 0;
  }
}

bool ehBranco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The definitions between the list's "(" and the ")" that closes it; nothing when it never closes.
std::optional<std::vector<std::string_view>> definicoes(std::string_view s) {
  std::vector<std::string_view> r;
  std::size_t inicio = 0;
  int nivel = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (char f = fechoDe(c)) {
      std::size_t fim = s.find(f, i + 1);
      if (fim == std::string_view::npos) return std::nullopt;
      i = fim;
    } else if (c == '(') {
      ++nivel;
    } else if (c == ')') {
      if (nivel == 0) {
        r.push_back(s.substr(inicio, i - inicio));
        return r;
      }
      --nivel;
    } else if (c == ',' && nivel == 0) {
      r.push_back(s.substr(inicio, i - inicio));
      inicio = i + 1;
    }
  }
  return std::nullopt;
}

bool ehRestricao(std::string_view def) {
  std::string m = maiusculas(def);
  for (std::string_view p : {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"}) {
    if (!m.starts_with(p)) continue;
    if (m.size() == p.size()) return true;
    char c = m[p.size()];
    if (c == ' ' || c == '\t' || c == '(') return true;
  }
  return false;
}

std::string palavraDeTipo(std::string_view restoMaiusculo) {
  std::size_t i = 0;
  while (i < restoMaiusculo.size() && ehBranco(restoMaiusculo[i])) ++i;
  std::size_t f = i;
  while (f < restoMaiusculo.size() && !ehBranco(restoMaiusculo[f])) ++f;
  return std::string(restoMaiusculo.substr(i, f - i));
}

}  // namespace

std::pair<std::string, std::string> sqlPrimeiroNome(std::string_view s) {
  if (s.empty()) return {};
  if (char f = fechoDe(s[0])) {
    std::size_t fim = s.find(f, 1);
    if (fim == std::string_view::npos) return {};
    return {std::string(s.substr(1, fim - 1)), std::string(s.substr(fim + 1))};
  }
  std::size_t i = 0;
  while (i < s.size() && !ehBranco(s[i])) ++i;
  return {std::string(s.substr(0, i)), std::string(s.substr(i))};
}

Resultado<sqlDefinicao> sqlColunas(std::string_view create) {
  std::size_t abre = create.find('(');
  if (abre == std::string_view::npos) return falha("definição de tabela ilegível");
  std::size_t ultimo = create.rfind(')');
  if (ultimo != std::string_view::npos && maiusculas(create.substr(ultimo)).find("WITHOUT") != std::string::npos)
    return falha("tabela WITHOUT ROWID não é suportada");
  auto defs = definicoes(create.substr(abre + 1));
  if (!defs) return falha("definição de tabela ilegível");

  sqlDefinicao r;
  std::vector<std::string> tipos;
  std::string chaveUnica;
  for (std::string_view bruta : *defs) {
    std::string_view def = aparar(bruta);
    if (ehRestricao(def)) {
      if (!maiusculas(def).starts_with("PRIMARY")) continue;
      std::size_t a = def.find('('), f = def.rfind(')');
      if (a == std::string_view::npos || f == std::string_view::npos || f < a) continue;
      auto [nome, resto] = sqlPrimeiroNome(aparar(def.substr(a + 1, f - a - 1)));
      if (!nome.empty() && resto.find(',') == std::string::npos) chaveUnica = nome;
      continue;
    }
    auto [nome, resto] = sqlPrimeiroNome(def);
    if (nome.empty()) continue;
    std::string m = maiusculas(resto);
    std::string tipo = palavraDeTipo(m);
    if (r.rowid < 0 && tipo == "INTEGER" && m.find("PRIMARY KEY") != std::string::npos &&
        m.find("DESC") == std::string::npos)
      r.rowid = int(r.cols.size());
    r.cols.push_back(std::move(nome));
    tipos.push_back(std::move(tipo));
  }
  if (r.cols.empty()) return falha("tabela sem colunas");
  if (r.rowid < 0 && !chaveUnica.empty())
    for (std::size_t i = 0; i < r.cols.size(); ++i)
      if (tipos[i] == "INTEGER" && sqlMesmoNome(r.cols[i], chaveUnica)) r.rowid = int(i);
  return r;
}

bool sqlMesmoNome(std::string_view a, std::string_view b) {
  // code point by code point: simple folding never changes a text's length in code points
  auto proximo = [](std::string_view s, int32_t& i) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, int32_t(s.size()), c);
    return c < 0 ? UChar32(0xFFFD) : u_foldCase(c, U_FOLD_CASE_DEFAULT);
  };
  if (a.size() > INT32_MAX || b.size() > INT32_MAX) return false;
  int32_t i = 0, j = 0;
  while (i < int32_t(a.size()) && j < int32_t(b.size()))
    if (proximo(a, i) != proximo(b, j)) return false;
  return i == int32_t(a.size()) && j == int32_t(b.size());
}
