#include "sync/partes.hpp"

#include <algorithm>

#include "base/resumo.hpp"
#include "base/texto.hpp"

namespace {
using T = ScValor::Tipo;
// objects split down to three levels below the record; deeper values are one part each
constexpr int profundidadeDasPartes = 4;

// The canonical texts of a record's values: each is a slice of the record's own canonical text,
// written once. Values are asked for in the order they were written.
class Canonicos {
 public:
  explicit Canonicos(const ScValor& registro) {
    if (auto t = jsonExato::escrever(registro, false, trechos_, profundidadeDasPartes)) texto_ = std::move(*t);
    else trechos_.clear();  // some value cannot be written: each is written alone, as scCanon does
  }
  std::string de(const ScValor& v) {
    if (trechos_.empty()) return scCanon(v);
    // the values between the last one asked for and this one lie inside parts already taken
    while (trechos_[proximo_].v != &v) ++proximo_;
    const auto& t = trechos_[proximo_];
    return texto_.substr(t.inicio, t.fim - t.inicio);
  }

 private:
  std::string texto_;
  std::vector<jsonExato::Trecho> trechos_;
  size_t proximo_ = 0;
};

void dividir(const ScValor& v, int profundidade, std::string& caminho, Canonicos& canon, ScPartes& r) {
  // paths mostly arrive in order; a name that holds the separator may spell an earlier path,
  // and the later value stays
  auto por = [&r](std::string c, ScParte p) { r.insert_or_assign(r.end(), std::move(c), std::move(p)); };
  if (profundidade < profundidadeDasPartes && v.tipo == T::objeto) {
    por(caminho, {'o', ""});
    for (size_t k = 0; k < v.chaves.size(); ++k) {
      size_t tam = caminho.size();
      caminho += scSeparador;
      caminho += '.';
      caminho += v.chaves[k];
      dividir(v.itens[k], profundidade + 1, caminho, canon, r);
      caminho.resize(tam);
    }
    return;
  }
  if (profundidade < profundidadeDasPartes) {
    if (auto ids = scListaIds(v)) {
      // the canonical list of the ids' texts
      std::string lista = "[";
      for (auto& id : *ids) {
        if (lista.size() > 1) lista += ',';
        lista += jsonExato::citar(id, false);
      }
      lista += ']';
      por(caminho, {'l', std::move(lista)});
      for (size_t k = 0; k < ids->size(); ++k)
        por(caminho + scSeparador + "#" + (*ids)[k], {'v', canon.de(v.itens[k])});
      return;
    }
  }
  por(caminho, {'v', canon.de(v)});
}
}  // namespace

std::string scCanon(const ScValor& v) { return jsonExato::escrever(v, false).value_or(""); }

std::optional<ScValor> scDecodificar(std::string_view bytes) { return jsonExato::decodificar(bytes, false); }

std::optional<std::vector<std::string>> scListaIds(const ScValor& v) {
  if (v.tipo != T::lista || v.itens.empty()) return std::nullopt;
  std::vector<std::string> ids;
  ids.reserve(v.itens.size());
  for (const auto& item : v.itens) {
    const ScValor* id = item.tipo == T::objeto ? item.membro("id") : nullptr;
    if (!id) return std::nullopt;
    if (id->tipo == T::numero) ids.push_back(id->texto);
    else if (id->tipo == T::texto && !id->texto.empty()) ids.push_back(jsonExato::citar(id->texto, false));
    else return std::nullopt;
  }
  // lists are short: a sorted copy finds a repeated id
  std::vector<std::string_view> vistos(ids.begin(), ids.end());
  std::sort(vistos.begin(), vistos.end());
  if (std::adjacent_find(vistos.begin(), vistos.end()) != vistos.end()) return std::nullopt;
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
  Canonicos canon(objeto);
  std::string caminho;
  for (size_t k = 0; k < objeto.chaves.size(); ++k) {
    // the record's conflict list is kept apart from its parts
    if (objeto.chaves[k] == "_conflitos") continue;
    caminho = "." + objeto.chaves[k];
    dividir(objeto.itens[k], 1, caminho, canon, r);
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
