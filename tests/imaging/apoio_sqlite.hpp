#pragma once
// Databases made by the real sqlite3 tool, and its answers as the oracle of the reader's.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/sqlite_leitor.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio {

inline constexpr char sepColuna = '\x1f', sepLinha = '\x1e';

// Runs sql on the database with the sqlite3 tool (dot commands in antes); its output.
inline std::string sqlite3(const std::string& banco, const std::string& sql,
                           const std::vector<std::string>& antes = {}) {
  std::vector<std::string> args{"sqlite3", "-bail", "-newline", std::string(1, sepLinha)};
  for (auto& a : antes) {
    args.push_back("-cmd");
    args.push_back(a);
  }
  args.push_back(banco);
  args.push_back(sql);
  auto s = rodar(args);
  EXPECT_EQ(s.status, 0) << sql.substr(0, 300);
  return s.texto;
}

inline std::vector<std::string> partes(const std::string& s, char sep) {
  std::vector<std::string> r;
  std::size_t i = 0;
  for (std::size_t j; (j = s.find(sep, i)) != std::string::npos; i = j + 1) r.push_back(s.substr(i, j - i));
  if (i < s.size()) r.push_back(s.substr(i));
  return r;
}

inline std::string hexDe(std::string_view b) {
  static const char* d = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : b) {
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

// One value as the oracle writes it: null, int:N, real:<bits>, text:T, blob:HEX.
inline std::string textoDoValor(const sqlValor& v) {
  if (std::holds_alternative<std::monostate>(v)) return "null";
  if (auto* i = std::get_if<std::int64_t>(&v)) return "int:" + std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) {
    char b[32];
    std::snprintf(b, sizeof b, "real:%016llx", (unsigned long long)std::bit_cast<std::uint64_t>(*d));
    return b;
  }
  if (auto* t = std::get_if<std::string>(&v)) return "text:" + *t;
  return "blob:" + hexDe(std::get<sqlBlob>(v).bytes);
}

struct Oraculo {
  std::vector<std::string> cols;
  std::vector<std::vector<std::string>> linhas;
};

inline std::string citado(const std::string& nome) {
  std::string r = "\"";
  for (char c : nome) r += c == '"' ? std::string("\"\"") : std::string(1, c);
  return r + "\"";
}

// The table's columns and rows in rowid order as the sqlite3 tool gives them. Reals go through
// printf('%!.17g') and their sign through atan2, so that -0.0 keeps it.
inline Oraculo oraculo(const std::string& banco, const std::string& tabela) {
  Oraculo o;
  std::string nomes = sqlite3(banco, "SELECT name FROM pragma_table_info(" +
                                         std::string("'") + tabela + "') ORDER BY cid");
  o.cols = partes(nomes, sepLinha);
  std::string sel;
  for (auto& c : o.cols) {
    std::string x = citado(c);
    if (!sel.empty()) sel += " || char(31) || ";
    sel += "CASE typeof(" + x + ") WHEN 'null' THEN 'null' WHEN 'integer' THEN 'int:' || " + x +
           " WHEN 'real' THEN 'real:' || printf('%!.17g', " + x + ") || ':' || (atan2(" + x +
           ", -1) < 0) WHEN 'text' THEN 'text:' || " + x + " ELSE 'blob:' || hex(" + x + ") END";
  }
  std::string saida = sqlite3(banco, "SELECT " + sel + " FROM " + citado(tabela) + " ORDER BY rowid");
  for (auto& linha : partes(saida, sepLinha)) {
    auto vals = partes(linha, sepColuna);
    for (auto& v : vals) {
      if (!v.starts_with("real:")) continue;
      auto dois = v.rfind(':');
      double d = std::strtod(v.substr(5, dois - 5).c_str(), nullptr);
      if (d == 0 && v.substr(dois + 1) == "1") d = -0.0;
      v = textoDoValor(d);
    }
    o.linhas.push_back(std::move(vals));
  }
  return o;
}

// The reader's value against the oracle's; a whole number that a REAL column keeps as an
// integer counts by its value, since the reader applies no affinity.
inline bool mesmoValor(const sqlValor& v, const std::string& o) {
  if (textoDoValor(v) == o) return true;
  auto* i = std::get_if<std::int64_t>(&v);
  return i && o == textoDoValor(double(*i));
}

// Every column and every row of the table equal to the oracle's.
inline void conferirTabela(const sqlBanco& banco, const std::string& arquivo, const std::string& nome) {
  SCOPED_TRACE(arquivo + " " + nome);
  auto t = banco.tabela(nome);
  ASSERT_TRUE(t) << t.error().msg;
  Oraculo o = oraculo(arquivo, nome);
  ASSERT_EQ(t->Cols, o.cols);
  ASSERT_EQ(t->Linhas.size(), o.linhas.size());
  for (std::size_t i = 0; i < o.linhas.size(); ++i) {
    ASSERT_EQ(t->Linhas[i].size(), o.linhas[i].size()) << "linha " << i;
    for (std::size_t j = 0; j < o.linhas[i].size(); ++j)
      ASSERT_TRUE(mesmoValor(t->Linhas[i][j], o.linhas[i][j]))
          << "linha " << i << " coluna " << o.cols[j] << ": " << textoDoValor(t->Linhas[i][j]).substr(0, 200)
          << " != " << o.linhas[i][j].substr(0, 200);
  }
  // the visitor, asked for the columns backwards and for one the table lacks (null) between them
  std::vector<std::string_view> pedidas;
  for (std::size_t j = o.cols.size(); j-- > 0;) {
    pedidas.push_back(o.cols[j]);
    if (j == o.cols.size() / 2) pedidas.push_back("coluna que não há");
  }
  std::size_t i = 0;
  auto r = banco.percorrer(nome, pedidas, [&](std::span<const sqlVista> vs) -> Resultado<void> {
    if (i >= o.linhas.size() || vs.size() != pedidas.size()) return falha("linha a mais");
    for (std::size_t k = 0, j = o.cols.size(); k < vs.size(); ++k) {
      std::string esperado = pedidas[k] == "coluna que não há" ? "null" : o.linhas[i][--j];
      if (!mesmoValor(sqlValorDe(vs[k]), esperado))
        return falha("linha " + std::to_string(i) + " coluna " + std::string(pedidas[k]) + ": " +
                     textoDoValor(sqlValorDe(vs[k])).substr(0, 200));
    }
    ++i;
    return {};
  });
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(i, o.linhas.size());
}

}  // namespace apoio
