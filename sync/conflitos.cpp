#include "sync/conflitos.hpp"

#include <algorithm>
#include <vector>

#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "data/json_exato.hpp"
#include "sync/marcas.hpp"
#include "sync/partes.hpp"

namespace {
using T = ScValor::Tipo;

// "resolvido" present and neither null nor false.
bool resolvido(std::string_view entrada) {
  auto v = scDecodificar(entrada);
  const ScValor* r = v ? v->membro("resolvido") : nullptr;
  return r && r->tipo != T::nulo && r->tipo != T::falso;
}
}  // namespace

ScConflito scNovoConflito(std::string_view chave, std::string_view caminho, std::string_view valor,
                          std::string_view marcaPerdeu, std::string_view marcaVenceu, bool excluido) {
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
    if (id && id->tipo == T::texto && !id->texto.empty()) r[id->texto] = scCanon(e);
  }
  return r;
}

ScConflitos scUnirConflitos(const ScConflitos& primeiro, const ScConflitos& segundo) {
  ScConflitos r = primeiro;
  for (const auto& [id, e] : segundo) {
    auto [p, novo] = r.try_emplace(id, e);
    if (!novo && !resolvido(p->second) && resolvido(e)) p->second = e;
  }
  return r;
}

bool scConflitosIguais(const ScConflitos& a, const ScConflitos& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [id, e] : a) {
    auto p = b.find(id);
    if (p == b.end()) return false;
    if (p->second != e && !jsonExato::mesmoJSON(p->second, e)) return false;
  }
  return true;
}

std::string scComConflitos(std::string_view registro, const ScConflitos& conflitos) {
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
    es.push_back({q && q->tipo == T::texto ? q->texto : "", id, std::move(*e)});
  }
  std::sort(es.begin(), es.end(), [](const Entrada& a, const Entrada& b) {
    return std::tie(a.quando, a.id) < std::tie(b.quando, b.id);
  });
  if (es.empty()) {
    v->remover("_conflitos");
  } else {
    ScValor lista(T::lista);
    for (auto& e : es) lista.itens.push_back(std::move(e.valor));
    v->definir("_conflitos", std::move(lista));
  }
  return scCanon(*v);
}
