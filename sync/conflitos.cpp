/*
 * Builds the entries for values that lost a sync conflict and merges the lists of them that
 * records carry. An entry starts as a ScConflito, is written out as JSON and is handled as text
 * from then on: scConflitosDe lifts a record's list into a map by id, scUnirConflitos joins two
 * such maps and scComConflitos puts the result back. Nothing here keeps state between calls.
 * Entries are put in canonical form when read and when written, so differences in spelling alone
 * do not make two lists differ.
 */
#include "sync/conflitos.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "base/relogio.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "data/json_exato.hpp"
#include "sync/marcas.hpp"
#include "sync/partes.hpp"

namespace {
using T = ScValor::Tipo;

// Copies of one loss may differ (each computer saw another winner, or the page added members):
// the union keeps the greatest by this total order, so that every computer keeps the same entry
// whatever the order the copies meet in. A resolved entry first, then the later winner, then the
// canonical text.
struct OrdemDaEntrada {
  bool resolvido = false;
  // An entry without a readable "venceu" sorts below one that has a time.
  long long venceu = std::numeric_limits<long long>::min();
  std::string canon;
  // Compares the fields in the order they are declared, so moving one changes which copy wins.
  auto operator<=>(const OrdemDaEntrada&) const = default;
};

OrdemDaEntrada ordemDaEntrada(std::string_view entrada) {
  OrdemDaEntrada o;
  auto v = scDecodificar(entrada);
  if (!v) {
    // Text that does not decode still gets a place in the order, by its raw bytes, below every
    // resolved or dated entry.
    o.canon = entrada;
    return o;
  }
  // "resolvido" present and neither null nor false
  const ScValor* r = v->membro("resolvido");
  // A date, a text or even 0 counts as resolved.
  o.resolvido = r && r->tipo != T::nulo && r->tipo != T::falso;
  // Compared as an instant in milliseconds, not as text: two spellings of one time tie here and
  // the canonical text decides.
  if (const ScValor* w = v->membro("venceu"); w && w->tipo == T::texto)
    if (auto t = lerRFC3339(w->texto))
      o.venceu = std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()).count();
  o.canon = scCanon(*v);
  return o;
}
}  // namespace

ScConflito scNovoConflito(std::string_view chave, std::string_view caminho, std::string_view valor,
                          std::string_view marcaPerdeu, std::string_view marcaVenceu, bool excluido) {
  // The id hashes key, path and losing mark only. Winner and value stay out, so two computers that
  // saw different winners still produce one id, which scUnirConflitos needs. The zero bytes keep
  // the parts apart: "ab" + "c" and "a" + "bc" hash differently.
  std::string dados(chave);
  dados += '\0';
  dados += caminho;
  dados += '\0';
  dados += marcaPerdeu;
  ScConflito c;
  c.id = "cf-" + hexSHA256(dados).substr(0, 16);
  c.campo = scCampoLegivel(caminho);
  c.valor = aparar(valor).empty() ? "null" : std::string(valor);
  c.quando = scMarcaHora(marcaPerdeu);
  c.venceu = scMarcaHora(marcaVenceu);
  c.de = scComputadorDaMarca(marcaPerdeu);
  c.excluido = excluido;
  return c;
}

std::string scConflitoJSON(const ScConflito& c) {
  // a losing value that is not JSON (a damaged whole record) is kept as text rather than lost
  std::string valor = jsonExato::valido(c.valor) ? aparado(c.valor) : jsonExato::citar(c.valor);
  std::vector<jsonExato::Membro> ms = {{"id", jsonExato::citar(c.id)},
                                       {"campo", jsonExato::citar(c.campo)},
                                       {"valor", valor},
                                       {"quando", jsonExato::citar(c.quando)},
                                       {"venceu", jsonExato::citar(c.venceu)}};
  if (!c.de.empty()) ms.push_back({"de", jsonExato::citar(c.de)});
  if (c.excluido) ms.push_back({"excluido", "true"});
  return jsonExato::objeto(ms);
}

// With the segments .registro, #"r1" and .nome the result grows as "registro", "registro[r1]",
// "registro[r1].nome". An id that is not a quoted text, such as #12, goes in as it stands: "[12]".
std::string scCampoLegivel(std::string_view caminho) {
  std::string r;
  if (caminho.empty()) return r;
  bool primeiro = true;
  for (size_t ini = 0;;) {
    size_t fim = caminho.find(scSeparador, ini);
    std::string_view seg = caminho.substr(ini, fim == std::string_view::npos ? std::string_view::npos : fim - ini);
    if (seg.starts_with('.')) {
      if (!primeiro) r += '.';
      r += seg.substr(1);
    } else if (seg.starts_with('#')) {
      std::string_view id = seg.substr(1);
      auto texto = id.starts_with('"') ? jsonExato::texto(id) : std::nullopt;
      r += '[';
      r += texto ? *texto : std::string(id);
      r += ']';
    }
    primeiro = false;
    if (fim == std::string_view::npos) break;
    ini = fim + 1;
  }
  return r;
}

ScConflitos scConflitosDe(std::string_view registro) {
  ScConflitos r;
  if (!aparar(registro).starts_with('{')) return r;
  // most records hold no conflicts: no decoding unless the name may be there, even escaped
  if (registro.find("_conflitos") == std::string_view::npos && registro.find("\\u") == std::string_view::npos)
    return r;
  auto v = scDecodificar(registro);
  const ScValor* lista = v ? v->membro("_conflitos") : nullptr;
  if (!lista || lista->tipo != T::lista) return r;
  for (const auto& e : lista->itens) {
    const ScValor* id = e.tipo == T::objeto ? e.membro("id") : nullptr;
    // If two entries of the list share an id, the later one replaces the earlier.
    if (id && id->tipo == T::texto && !id->texto.empty()) r[id->texto] = scCanon(e);
  }
  return r;
}

ScConflitos scUnirConflitos(const ScConflitos& primeiro, const ScConflitos& segundo) {
  ScConflitos r = primeiro;
  for (const auto& [id, e] : segundo) {
    auto [p, novo] = r.try_emplace(id, e);
    if (!novo && ordemDaEntrada(p->second) < ordemDaEntrada(e)) p->second = e;
  }
  return r;
}

bool scConflitosIguais(const ScConflitos& a, const ScConflitos& b) {
  // With equal sizes, finding each id of a in b is enough to prove that both hold the same ids.
  if (a.size() != b.size()) return false;
  for (const auto& [id, e] : a) {
    auto p = b.find(id);
    if (p == b.end()) return false;
    if (p->second != e && !jsonExato::mesmoJSON(p->second, e)) return false;
  }
  return true;
}

std::string scComConflitos(std::string_view registro, const ScConflitos& conflitos) {
  // Returns the bytes untouched, so a record without conflicts is not rewritten in canonical form.
  if (conflitos.empty() && scConflitosDe(registro).empty()) return std::string(registro);
  auto v = scDecodificar(registro);
  if (!v || v->tipo != T::objeto) return std::string(registro);
  struct Entrada {
    std::string quando, id;
    ScValor valor;
  };
  std::vector<Entrada> es;
  for (const auto& [id, texto] : conflitos) {
    auto e = scDecodificar(texto);
    if (!e) continue;
    const ScValor* q = e->membro("quando");
    // A missing "quando" becomes empty text and sorts first. The order is that of the text, and
    // the id breaks ties.
    es.push_back({q && q->tipo == T::texto ? q->texto : "", id, std::move(*e)});
  }
  std::sort(es.begin(), es.end(), [](const Entrada& a, const Entrada& b) {
    return std::tie(a.quando, a.id) < std::tie(b.quando, b.id);
  });
  if (es.empty()) {
    // An empty list is not stored: the member goes away.
    v->remover("_conflitos");
  } else {
    ScValor lista(T::lista);
    for (auto& e : es) lista.itens.push_back(std::move(e.valor));
    v->definir("_conflitos", std::move(lista));
  }
  return scCanon(*v);
}
