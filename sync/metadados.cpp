/*
 * Stores the marks of records compactly in two tables and converts changes to and from JSON.
 * Storing writes a record's newest mark to one table and keeps an entry in the other while there
 * is more to tell than a base mark; reading rebuilds the metadata from whichever holds it. A
 * received change goes from text to a ScMud, and from there to the ScMeta of its record.
 */
#include "sync/metadados.hpp"

#include <vector>

#include "base/texto.hpp"
#include "data/json_exato.hpp"

// The reference points into this object, so it must not outlive the object or a change to its
// maps.
const std::string& ScMeta::marca(const std::string& caminho) const {
  auto e = p.find(caminho);
  return e == p.end() ? b : e->second;
}

std::string ScMeta::max() const {
  // Plain text comparison finds the newest mark because time and counter are zero-padded to a
  // fixed width. The marks in x and d do not count.
  std::string n = std::max(b, r);
  for (const auto& [caminho, m] : p) n = std::max(n, m);
  return n;
}

void scGuardarMeta(ScTabelas& tabelas, const std::string& chave, ScMeta m) {
  // Dropping a part that carries the base mark loses nothing, since marca falls back to b. This
  // must come before the digests are pruned against p: with b "5" and p {.a: "5", .b: "7"}, .a
  // leaves p, then its digest leaves q, and "7" is the newest mark.
  std::erase_if(m.p, [&](const auto& e) { return e.second == m.b; });
  std::erase_if(m.q, [&](const auto& e) { return !m.p.contains(e.first); });
  std::string n = m.max();
  if (!n.empty()) tabelas.marcas[chave] = n;
  // the base mark alone is already the record's entry in the marks table
  if (m.p.empty() && m.r.empty() && m.x.empty() && m.d.empty()) tabelas.meta.erase(chave);
  else tabelas.meta[chave] = std::move(m);
}

ScMeta scLerMeta(const ScTabelas& tabelas, const std::string& chave) {
  if (auto e = tabelas.meta.find(chave); e != tabelas.meta.end()) return e->second;
  ScMeta m;
  if (auto e = tabelas.marcas.find(chave); e != tabelas.marcas.end()) m.b = e->second;
  return m;
}

namespace {
using jsonExato::Membro;

std::string mapaJSON(const ScMapa& mapa) {
  std::vector<Membro> ms;
  ms.reserve(mapa.size());
  for (const auto& [k, v] : mapa) ms.push_back({k, jsonExato::citar(v)});
  return jsonExato::objeto(ms);
}

// A text member; null reads as empty.
bool lerTexto(std::string_view valor, std::string& r) {
  if (jsonExato::vazioOuNulo(valor)) return true;
  auto t = jsonExato::texto(valor);
  if (t) r = std::move(*t);
  return t.has_value();
}

bool lerMapa(std::string_view valor, ScMapa& r) {
  if (jsonExato::vazioOuNulo(valor)) return true;
  auto ms = jsonExato::membros(valor);
  if (!ms) return false;
  for (auto& m : *ms)
    if (!lerTexto(m.valor, r[m.nome])) return false;
  return true;
}

bool lerInteiro(std::string_view valor, long long& r) {
  if (jsonExato::vazioOuNulo(valor)) return true;
  valor = aparar(valor);
  bool negativo = valor.starts_with('-');
  if (negativo) valor.remove_prefix(1);
  // Eighteen digits always fit a long long, so the loop cannot overflow. A lone "-" is refused
  // here, a fraction or exponent in the loop.
  if (valor.empty() || valor.size() > 18) return false;
  long long n = 0;
  for (char c : valor) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  r = negativo ? -n : n;
  return true;
}
}  // namespace

bool scMudApaga(const ScMud& m) { return jsonExato::vazioOuNulo(m.v); }

std::optional<std::string> scMudJSON(const ScMud& m) {
  std::string v = "null";
  if (!scMudApaga(m)) {
    // the record's bytes go out as they are: a re-encoding would change them
    if (!jsonExato::valido(m.v)) return std::nullopt;
    v = aparado(m.v);
  }
  std::vector<Membro> ms = {{"k", jsonExato::citar(m.k)}, {"id", jsonExato::citar(m.id)}, {"v", v},
                            {"h", jsonExato::citar(m.h)}};
  if (m.n != 0) ms.push_back({"n", std::to_string(m.n)});
  auto texto = [&](const char* nome, const std::string& t) {
    if (!t.empty()) ms.push_back({nome, jsonExato::citar(t)});
  };
  auto mapa = [&](const char* nome, const ScMapa& mp) {
    if (!mp.empty()) ms.push_back({nome, mapaJSON(mp)});
  };
  texto("b", m.b);
  mapa("p", m.p);
  mapa("q", m.q);
  texto("r", m.r);
  mapa("a", m.a);
  if (!scMudApaga(m)) texto("d", m.d);
  return jsonExato::objeto(ms);
}

std::optional<ScMud> scMudDeJSON(std::string_view texto) {
  auto ms = jsonExato::membros(texto, true);
  if (!ms) return std::nullopt;
  ScMud m;
  // An unknown name is passed over and a missing one keeps its default, so a change without "n"
  // reads as a legacy one.
  for (auto& [nome, valor] : jsonExato::porNome(std::move(*ms))) {
    bool ok = true;
    if (nome == "v") m.v = valor;
    else if (nome == "n") ok = lerInteiro(valor, m.n);
    else if (nome == "k") ok = lerTexto(valor, m.k);
    else if (nome == "id") ok = lerTexto(valor, m.id);
    else if (nome == "h") ok = lerTexto(valor, m.h);
    else if (nome == "b") ok = lerTexto(valor, m.b);
    else if (nome == "r") ok = lerTexto(valor, m.r);
    else if (nome == "d") ok = lerTexto(valor, m.d);
    else if (nome == "p") ok = lerMapa(valor, m.p);
    else if (nome == "q") ok = lerMapa(valor, m.q);
    else if (nome == "a") ok = lerMapa(valor, m.a);
    if (!ok) return std::nullopt;
  }
  return m;
}

ScMeta scMetaDaMudanca(const ScMud& m) {
  // deleted with no mark known before
  static const std::string semMarca = "0";
  ScMeta r;
  bool apaga = scMudApaga(m);
  if (m.n < 1) {
    // a legacy change carries only the record's newest mark
    r.b = m.h;
    // A non-empty x also makes scGuardarMeta keep the entry, which would otherwise shrink to a
    // bare base mark and lose the deletion.
    if (apaga) r.x = semMarca;
    return r;
  }
  r.b = m.b;
  r.r = m.r;
  r.p = m.p;
  r.q = m.q;
  // With no mark in b, r or p, the change's newest mark becomes the base, so its parts do not end
  // up unmarked.
  if (r.b.empty() && r.r.empty() && r.p.empty()) r.b = m.h;
  if (apaga) {
    auto antes = m.a.find("");
    r.x = antes != m.a.end() && !antes->second.empty() ? antes->second : semMarca;
  } else {
    r.d = m.d;
  }
  return r;
}
