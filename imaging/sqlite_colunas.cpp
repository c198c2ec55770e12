/*
 * Works out a table's columns from the text of its CREATE TABLE statement: their names, their
 * default values and which one stands for the rowid. sqlColunas cuts the list into definitions,
 * and sqlPrimeiroNome splits each into a name and the rest, from which the type and default are
 * read. For the default, padraoDe finds the word DEFAULT, literalDe reads what follows, and
 * comAfinidade converts it as the column's declared type would. An unreadable list fails the whole
 * table, while a default that cannot be read only yields an empty value.
 */
#include "imaging/sqlite_colunas.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "base/texto.hpp"

namespace {

// Changes ASCII letters only, whatever the locale, and keeps the length, so UTF-8 names pass
// through intact.
std::string maiusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return r;
}

// Gives the character that closes a quoted name or text, or 0 when c opens none, so callers can
// use it directly as a condition.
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
    // Quoted stretches are jumped over, so the comma in DEFAULT 'a,b' does not split a column. A
    // doubled quote, as in 'it''s', simply reads as two quoted stretches in a row.
    if (char f = fechoDe(c)) {
      std::size_t fim = s.find(f, i + 1);
      if (fim == std::string_view::npos) return std::nullopt;
      i = fim;
    } else if (c == '(') {
      ++nivel;
    } else if (c == ')') {
      // The caller passes the text after the opening parenthesis, so a ")" at level 0 closes the
      // list. For "a DECIMAL(5,2), b TEXT)" the inner comma sits at level 1, and the result is "a
      // DECIMAL(5,2)" and " b TEXT", blanks included.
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
    // The keyword must end here, or a column named CHECKED or UNIQUE_ID would be taken for a table
    // constraint and lost.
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

bool ehLetraDeNome(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The words of a column definition outside quotes and parentheses, upper-cased, each with where
// it ends in the definition.
std::vector<std::pair<std::string, std::size_t>> palavras(std::string_view def) {
  std::vector<std::pair<std::string, std::size_t>> r;
  int nivel = 0;
  for (std::size_t i = 0; i < def.size();) {
    char c = def[i];
    if (char f = fechoDe(c)) {
      std::size_t fim = def.find(f, i + 1);
      i = fim == std::string_view::npos ? def.size() : fim + 1;
    } else if (c == '(' || c == ')') {
      nivel += c == '(' ? 1 : -1;
      ++i;
    } else if (ehLetraDeNome(c)) {
      std::size_t f = i;
      while (f < def.size() && ehLetraDeNome(def[f])) ++f;
      // Words within parentheses are passed over, so DECIMAL(10,2) yields just DECIMAL. The end is
      // an offset into def itself, which lets padraoDe cut out the text after DEFAULT.
      if (nivel == 0) r.emplace_back(maiusculas(def.substr(i, f - i)), f);
      i = f;
    } else {
      ++i;
    }
  }
  return r;
}

enum class Afinidade { texto, numerica, inteira, real, nenhuma };

// The declared type is every word before the first constraint; its affinity goes by the words
// it contains, in this order.
Afinidade afinidadeDe(const std::vector<std::pair<std::string, std::size_t>>& ps) {
  std::string tipo;
  for (auto& [p, fim] : ps) {
    if (p == "CONSTRAINT" || p == "PRIMARY" || p == "NOT" || p == "NULL" || p == "UNIQUE" || p == "CHECK" ||
        p == "DEFAULT" || p == "COLLATE" || p == "REFERENCES" || p == "GENERATED" || p == "AS")
      break;
    tipo += p + " ";
  }
  // INT is tested first and anywhere in the type, so "FLOATING POINT" counts as integer because of
  // the INT in POINT, as SQLite's own rules have it.
  if (tipo.find("INT") != std::string::npos) return Afinidade::inteira;
  if (tipo.find("CHAR") != std::string::npos || tipo.find("CLOB") != std::string::npos ||
      tipo.find("TEXT") != std::string::npos)
    return Afinidade::texto;
  if (tipo.empty() || tipo.find("BLOB") != std::string::npos) return Afinidade::nenhuma;
  if (tipo.find("REAL") != std::string::npos || tipo.find("FLOA") != std::string::npos ||
      tipo.find("DOUB") != std::string::npos)
    return Afinidade::real;
  return Afinidade::numerica;
}

// A DEFAULT's literal: its value and, for a number, the text it was written as (sign included),
// which a text column keeps.
struct Literal {
  sqlValor valor;
  std::string numero;
};

// Expects s without its sign, which comes in negativo, and gives nothing unless the whole of s is
// a number.
std::optional<Literal> numeroDe(std::string_view s, bool negativo) {
  std::string texto = (negativo ? "-" : "") + std::string(s);
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    std::uint64_t u = 0;
    auto [fim, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), u, 16);
    if (ec != std::errc() || fim != s.data() + s.size()) return std::nullopt;
    std::int64_t v = std::int64_t(u);  // hexadecimal literals wrap to 64 bits
    // Negated as unsigned, since negating the lowest 64-bit value as signed would overflow. For
    // example, 0xFFFFFFFFFFFFFFFF wraps to -1, and with a minus before it gives 1.
    return Literal{negativo ? std::int64_t(0 - std::uint64_t(v)) : v, texto};
  }
  if (s.find_first_of(".eE") == std::string_view::npos) {
    std::uint64_t u = 0;
    auto [fim, ec] = std::from_chars(s.data(), s.data() + s.size(), u);
    if (fim != s.data() + s.size() && ec == std::errc()) return std::nullopt;
    if (ec == std::errc() && u <= std::uint64_t(INT64_MAX)) return Literal{negativo ? -std::int64_t(u) : std::int64_t(u), texto};
    // The magnitude 9223372036854775808 has no positive 64-bit form, so with a minus it is
    // returned directly as INT64_MIN. Without one, like any larger integer, it goes on to become a
    // double.
    if (ec == std::errc() && negativo && u == std::uint64_t(INT64_MAX) + 1) return Literal{INT64_MIN, texto};
  }
  // strtod needs a terminated string, which a view into the statement does not offer.
  std::string copia(s);
  char* fim = nullptr;
  double d = std::strtod(copia.c_str(), &fim);
  if (fim != copia.c_str() + copia.size()) return std::nullopt;
  return Literal{negativo ? -d : d, texto};
}

// The literal at the start of s; nothing for an expression this reader does not evaluate.
std::optional<Literal> literalDe(std::string_view s) {
  std::size_t i = 0;
  bool negativo = false;
  for (;; ++i) {
    while (i < s.size() && ehBranco(s[i])) ++i;
    // Each minus flips the sign and a plus leaves it, so "- -5" reads as 5.
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negativo ^= s[i] == '-';
    else break;
  }
  if (i >= s.size()) return std::nullopt;
  char c = s[i];
  if (c == '(') {
    int nivel = 0;
    for (std::size_t j = i; j < s.size(); ++j) {
      // Parentheses inside a quoted text must not count towards the level.
      if (s[j] == '\'') {
        j = s.find('\'', j + 1);
        if (j == std::string_view::npos) return std::nullopt;
      } else if (s[j] == '(') {
        ++nivel;
      } else if (s[j] == ')' && --nivel == 0) {
        auto dentro = literalDe(s.substr(i + 1, j - i - 1));
        if (!dentro || !negativo) return dentro;
        // Only numbers carry their written text, so a minus before a parenthesised text, blob or
        // NULL gives nothing.
        if (dentro->numero.empty()) return std::nullopt;
        // The number is read again with the opposite sign so that value and text stay in step:
        // "-(-5)" has "-5" inside and becomes 5 with the text "5".
        return numeroDe(dentro->numero.starts_with('-') ? std::string_view(dentro->numero).substr(1)
                                                        : std::string_view(dentro->numero),
                        !dentro->numero.starts_with('-'));
      }
    }
    return std::nullopt;
  }
  if (c == '\'' || ((c == 'x' || c == 'X') && i + 1 < s.size() && s[i + 1] == '\'')) {
    bool blob = c != '\'';
    std::string t;
    std::size_t j = i + (blob ? 2 : 1);
    for (;; ++j) {
      if (j >= s.size()) return std::nullopt;
      if (s[j] != '\'') {
        t += s[j];
      } else if (j + 1 < s.size() && s[j + 1] == '\'') {
        // A doubled quote stands for one: this adds the first, and the loop's own step passes the
        // second, so 'it''s' gives it's.
        t += s[j++];
      } else {
        break;
      }
    }
    if (negativo) return std::nullopt;
    if (!blob) return Literal{std::move(t), {}};
    if (t.size() % 2) return std::nullopt;
    sqlBlob b;
    for (std::size_t k = 0; k < t.size(); k += 2) {
      unsigned v = 0;
      auto [fim, ec] = std::from_chars(t.data() + k, t.data() + k + 2, v, 16);
      // Checking the end as well rejects a pair such as "0g", where the conversion succeeds after
      // a single digit.
      if (ec != std::errc() || fim != t.data() + k + 2) return std::nullopt;
      b.bytes += char(v);
    }
    return Literal{std::move(b), {}};
  }
  std::size_t f = i;
  if ((c >= '0' && c <= '9') || c == '.') {
    // A sign belongs to the number only right after an e, as in 1e-5. Letters are taken in too, so
    // "12abc" reaches numeroDe whole and is refused. The first character always passes the earlier
    // tests, so s[f - 1] stays within the text.
    while (f < s.size() && (ehLetraDeNome(s[f]) || s[f] == '.' ||
                            ((s[f] == '+' || s[f] == '-') && (s[f - 1] == 'e' || s[f - 1] == 'E'))))
      ++f;
    return numeroDe(s.substr(i, f - i), negativo);
  }
  while (f < s.size() && ehLetraDeNome(s[f])) ++f;
  std::string palavra = maiusculas(s.substr(i, f - i));
  if (palavra == "NULL" && !negativo) return Literal{};
  // Going through numeroDe gives TRUE the written text "1", which is what a text column then
  // keeps.
  if (palavra == "TRUE" || palavra == "FALSE") return numeroDe(palavra == "TRUE" ? "1" : "0", negativo);
  return std::nullopt;  // CURRENT_TIME and other expressions
}

// A text that reads whole as a number, as a numeric column takes it.
std::optional<sqlValor> numeroDoTexto(std::string_view t) {
  t = aparar(t);
  // Hexadecimal counts as a number only when written as a literal; the quoted text '0x10' stays
  // text in a numeric column.
  if (t.empty() || t.find_first_of("xX") != std::string_view::npos) return std::nullopt;
  bool negativo = t[0] == '-';
  if (t[0] == '-' || t[0] == '+') t.remove_prefix(1);
  // Demands a digit or a point after at most one sign. Without this, strtod would accept words
  // such as "inf" and "nan" as numbers.
  if (t.empty() || !((t[0] >= '0' && t[0] <= '9') || t[0] == '.')) return std::nullopt;
  auto n = numeroDe(t, negativo);
  if (!n) return std::nullopt;
  return n->valor;
}

sqlValor comAfinidade(Literal l, Afinidade a) {
  sqlValor& v = l.valor;
  switch (a) {
    case Afinidade::texto:
      // DEFAULT 1.50 on a text column gives "1.50", not a text rebuilt from the double.
      if (!l.numero.empty()) return std::move(l.numero);
      return v;
    case Afinidade::real:
      if (auto* t = std::get_if<std::string>(&v))
        if (auto n = numeroDoTexto(*t)) v = *n;
      // Runs after the text step because that may leave an integer: '2' becomes 2 and then 2.0.
      if (auto* i = std::get_if<std::int64_t>(&v)) return double(*i);
      return v;
    case Afinidade::numerica:
    case Afinidade::inteira:
      if (auto* t = std::get_if<std::string>(&v))
        if (auto n = numeroDoTexto(*t)) v = *n;
      // a real that is a whole number within 64 bits is kept as an integer
      if (auto* d = std::get_if<double>(&v); d && std::trunc(*d) == *d && *d >= -9223372036854775808.0 &&
                                              *d < 9223372036854775808.0)
        return std::int64_t(*d);
      return v;
    case Afinidade::nenhuma:
      return v;
  }
  return v;
}

// Takes the definition without the column's name, so a column called "default" is not mistaken for
// the keyword. No DEFAULT and one that literalDe cannot read both give an empty sqlValor.
sqlValor padraoDe(std::string_view def) {
  auto ps = palavras(def);
  for (auto& [p, fim] : ps) {
    if (p != "DEFAULT") continue;
    auto l = literalDe(def.substr(fim));
    return l ? comAfinidade(std::move(*l), afinidadeDe(ps)) : sqlValor{};
  }
  return {};
}

}  // namespace

// Splits off the first name without its quotes and returns the rest untouched: "[my col] TEXT"
// gives "my col" and " TEXT". Both parts are empty when s is empty or its quote never closes.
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
  // Looks only from the last ")" on, where table options stand, so a column with WITHOUT in its
  // name does not count. Such tables are refused because SQLite stores their rows by primary key,
  // with no rowid.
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
      // Only a key of one column can stand for the rowid. In a list such as "a , b" the comma is
      // left in resto and rules it out; "a, b" gives the name "a,", which matches no ordinary
      // column below.
      if (!nome.empty() && resto.find(',') == std::string::npos) chaveUnica = nome;
      continue;
    }
    auto [nome, resto] = sqlPrimeiroNome(def);
    if (nome.empty()) continue;
    std::string m = maiusculas(resto);
    std::string tipo = palavraDeTipo(m);
    // SQLite makes a column the rowid only when its type is exactly INTEGER, so INT does not
    // qualify, nor does a column declared PRIMARY KEY DESC. The index is taken before the push
    // below, when cols.size() is still this column's position.
    if (r.rowid < 0 && tipo == "INTEGER" && m.find("PRIMARY KEY") != std::string::npos &&
        m.find("DESC") == std::string::npos)
      r.rowid = int(r.cols.size());
    // cols, padroes and tipos grow together, so one index serves all three; a definition skipped
    // above adds to none of them.
    r.cols.push_back(std::move(nome));
    r.padroes.push_back(padraoDe(resto));
    tipos.push_back(std::move(tipo));
  }
  if (r.cols.empty()) return falha("tabela sem colunas");
  // Has to wait for the whole list, since a PRIMARY KEY clause names its column apart from the
  // column's type. A rowid column already found in its own definition stands.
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
    // Malformed UTF-8 yields a negative code point; it compares as U+FFFD, so two names with
    // different broken bytes in the same place still match there.
    return c < 0 ? UChar32(0xFFFD) : u_foldCase(c, U_FOLD_CASE_DEFAULT);
  };
  if (a.size() > INT32_MAX || b.size() > INT32_MAX) return false;
  int32_t i = 0, j = 0;
  while (i < int32_t(a.size()) && j < int32_t(b.size()))
    if (proximo(a, i) != proximo(b, j)) return false;
  // Both names must be used up: "id" against "id2" leaves the loop without a difference but with j
  // short of the end.
  return i == int32_t(a.size()) && j == int32_t(b.size());
}
