#include "sync/partes.hpp"

#include <set>

#include "base/resumo.hpp"
#include "base/texto.hpp"

namespace {
using T = ScValor::Tipo;
// objects split down to three levels below the record; deeper values are one part each
constexpr int profundidadeDasPartes = 4;

void dividir(const ScValor& v, int profundidade, std::string& caminho, ScPartes& r) {
  if (profundidade < profundidadeDasPartes && v.tipo == T::objeto) {
    r[caminho] = {'o', ""};
    for (size_t k = 0; k < v.chaves.size(); ++k) {
      size_t tam = caminho.size();
      caminho += scSeparador;
      caminho += '.';
      caminho += v.chaves[k];
      dividir(v.itens[k], profundidade + 1, caminho, r);
      caminho.resize(tam);
    }
    return;
  }
  if (profundidade < profundidadeDasPartes) {
    if (auto ids = scListaIds(v)) {
      ScValor lista(T::lista);
      for (auto& id : *ids) lista.itens.emplace_back(T::texto, id);
      r[caminho] = {'l', scCanon(lista)};
      for (size_t k = 0; k < ids->size(); ++k)
        r[caminho + scSeparador + "#" + (*ids)[k]] = {'v', scCanon(v.itens[k])};
      return;
    }
  }
  r[caminho] = {'v', scCanon(v)};
}
}  // namespace

std::string scCanon(const ScValor& v) { return jsonExato::escrever(v, false).value_or(""); }

std::optional<ScValor> scDecodificar(std::string_view bytes) { return jsonExato::decodificar(bytes, false); }

std::optional<std::vector<std::string>> scListaIds(const ScValor& v) {
  if (v.tipo != T::lista || v.itens.empty()) return std::nullopt;
  std::vector<std::string> ids;
  std::set<std::string_view> vistos;
  ids.reserve(v.itens.size());
  for (const auto& item : v.itens) {
    const ScValor* id = item.tipo == T::objeto ? item.membro("id") : nullptr;
    if (!id) return std::nullopt;
    if (id->tipo == T::numero) ids.push_back(id->texto);
    else if (id->tipo == T::texto && !id->texto.empty()) ids.push_back(jsonExato::citar(id->texto, false));
    else return std::nullopt;
  }
  for (const auto& id : ids)
    if (!vistos.insert(id).second) return std::nullopt;
  return ids;
}

std::optional<ScPartes> scPartes(std::string_view registro) {
  if (!aparar(registro).starts_with('{')) return std::nullopt;
  auto v = scDecodificar(registro);
  if (!v || v->tipo != T::objeto) return std::nullopt;
  return scPartesDe(*v);
}

ScPartes scPartesDe(const ScValor& objeto) {
  ScPartes r;
  std::string caminho;
  for (size_t k = 0; k < objeto.chaves.size(); ++k) {
    // the record's conflict list is kept apart from its parts
    if (objeto.chaves[k] == "_conflitos") continue;
    caminho = "." + objeto.chaves[k];
    dividir(objeto.itens[k], 1, caminho, r);
  }
  return r;
}

std::string scResumoParte(char t, std::string_view v, bool presente) {
  if (!presente) return "-";
  std::string dados(1, t);
  dados += v;
  return hexSHA256(dados).substr(0, 12);
}

const std::map<std::string, std::string, std::less<>> listasSoCrescem = {
    {"patients", ".registro"},
    {"appts", ".hist"},
};

bool scSoCresce(std::string_view chave, std::string_view caminho) {
  auto barra = chave.find('/');
  if (barra == std::string_view::npos || barra == 0) return false;
  auto p = listasSoCrescem.find(chave.substr(0, barra));
  return p != listasSoCrescem.end() && p->second == caminho;
}
