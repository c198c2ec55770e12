/*
 * Merges JSON objects given as text, so that records of an old document survive its replacement by
 * a new one. acessosNaTroca goes down to "acessos" inside "dados" in both documents and calls
 * acessoJuntar for each id that has content in both; that function unites the members and the "ev"
 * lists. Objects are held as maps from member name to JSON text, and only the levels being merged
 * are taken apart and rebuilt. No state is kept between calls.
 */
#include "data/acessos.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "data/json_exato.hpp"

using jsonExato::Membro;

namespace {
using Membros = std::map<std::string, std::string>;

// An object's members by name; nothing when the text is not an object.
std::optional<Membros> objeto(std::string_view texto) {
  auto ms = jsonExato::membros(texto);
  if (!ms) return std::nullopt;
  return jsonExato::porNome(std::move(*ms));
}

// The members of the object held under nome; nothing when there is none.
std::optional<Membros> objetoEm(const Membros& m, const std::string& nome) {
  auto it = m.find(nome);
  if (it == m.end()) return std::nullopt;
  return objeto(it->second);
}

std::string comoObjeto(const Membros& m) {
  std::vector<Membro> ms;
  ms.reserve(m.size());
  for (const auto& [n, v] : m) ms.push_back({n, v});
  return jsonExato::objeto(ms);
}

const std::string* achar(const Membros& m, const std::string& nome) {
  auto it = m.find(nome);
  return it == m.end() ? nullptr : &it->second;
}

// The value is still JSON text, so its first character tells a number from the rest: 12 is read,
// while "12" in quotes gives nothing.
std::optional<double> numero(const std::string* v) {
  if (!v || v->empty() || !(v->front() == '-' || (v->front() >= '0' && v->front() <= '9')))
    return std::nullopt;
  return std::strtod(v->c_str(), nullptr);
}

std::optional<std::string> texto(const std::string* v) {
  if (!v) return std::nullopt;
  return jsonExato::texto(*v);
}

// One "ev" entry: an object by its members, anything else kept as it came.
struct Entrada {
  std::optional<Membros> ms;
  std::string cru;
};

Entrada entrada(const std::string& cru) { return {objeto(cru), cru}; }

// The id is compared as JSON text, so 1 and "1" are different ids. The pointer leads into the
// entry's own map and must be used before the entry is moved.
const std::string* idDe(const Entrada& e) { return e.ms ? achar(*e.ms, "id") : nullptr; }

// The greater "t2" text and the greater "n" number win; an unreadable incoming value never does.
void juntarEntrada(Membros& alvo, const Membros& nova) {
  if (auto t = texto(achar(nova, "t2")); t && *t > texto(achar(alvo, "t2")).value_or(""))
    alvo["t2"] = nova.at("t2");
  // A missing stored "n" counts as 0. Stored 3 and incoming 5 give 5; stored 5 and incoming 3 stay
  // at 5.
  if (auto n = numero(achar(nova, "n")); n && *n > numero(achar(alvo, "n")).value_or(0))
    alvo["n"] = nova.at("n");
}
}  // namespace

std::string acessoJuntar(std::string_view guardado, std::string_view novo) {
  auto guardados = objeto(guardado);
  if (!guardados) return std::string(novo);
  auto entra = objeto(novo);
  if (!entra) return std::string(guardado);
  // try_emplace only adds, so when both records hold a member other than "ev", the stored value
  // stays.
  Membros& res = *guardados;
  for (const auto& [nome, valor] : *entra)
    if (nome != "ev") res.try_emplace(nome, valor);

  const std::string* evGuardado = achar(res, "ev");
  const std::string* evNovo = achar(*entra, "ev");
  if (!evGuardado && !evNovo) return comoObjeto(res);

  std::vector<Entrada> ev;
  std::map<std::string, size_t> porId;  // id as JSON text -> the entry that takes its merges
  auto acrescentar = [&](Entrada e) {
    if (const std::string* id = idDe(e)) porId[*id] = ev.size();
    ev.push_back(std::move(e));
  };
  if (evGuardado)
    if (auto es = jsonExato::elementos(*evGuardado))
      for (const auto& x : *es) acrescentar(entrada(x));
  if (evNovo)
    if (auto es = jsonExato::elementos(*evNovo))
      for (const auto& x : *es) {
        Entrada e = entrada(x);
        const std::string* id = idDe(e);
        auto alvo = id ? porId.find(*id) : porId.end();
        // The entry found here has its members parsed, because porId takes only entries with an id
        // and idDe finds one only in objects. Stored A, B and incoming B, C give A, merged B, C.
        if (alvo != porId.end()) juntarEntrada(*ev[alvo->second].ms, *e.ms);
        else acrescentar(std::move(e));
      }

  std::string lista = "[";
  for (const auto& e : ev) {
    if (lista.size() > 1) lista += ',';
    lista += e.ms ? comoObjeto(*e.ms) : e.cru;
  }
  res["ev"] = lista + "]";
  return comoObjeto(res);
}

std::string acessosNaTroca(std::string_view velho, std::string_view novo) {
  // the copy is made only when it is the answer: a document may be very large
  auto inalterado = [&] { return std::string(novo); };
  auto vTopo = objeto(velho);
  auto vCols = vTopo ? objetoEm(*vTopo, "dados") : std::nullopt;
  auto vAcessos = vCols ? objetoEm(*vCols, "acessos") : std::nullopt;
  if (!vAcessos || vAcessos->empty()) return inalterado();

  auto topo = objeto(novo);
  if (!topo) return inalterado();
  auto cols = objetoEm(*topo, "dados");
  if (!cols) return inalterado();

  Membros acessos;
  // A missing or null "acessos" starts as an empty map to be filled from the old document; another
  // value that is not an object leaves the new document unchanged.
  if (auto a = cols->find("acessos"); a != cols->end() && a->second != "null") {
    auto ms = objeto(a->second);
    if (!ms) return inalterado();
    acessos = std::move(*ms);
  }
  for (const auto& [id, antigo] : *vAcessos) {
    if (jsonExato::vazioOuNulo(antigo)) continue;
    auto atual = acessos.find(id);
    if (atual != acessos.end() && !jsonExato::vazioOuNulo(atual->second))
      atual->second = acessoJuntar(antigo, atual->second);
    else
      acessos[id] = antigo;
  }
  (*cols)["acessos"] = comoObjeto(acessos);
  (*topo)["dados"] = comoObjeto(*cols);
  return comoObjeto(*topo);
}
