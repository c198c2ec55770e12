#include "data/acessos.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "data/json_exato.hpp"

using jsonExato::Membro;

namespace {
// Members sorted by name; a repeated name keeps its last value, as decoders do.
std::map<std::string, std::string> porNome(std::vector<Membro> ms) {
  std::map<std::string, std::string> r;
  for (auto& m : ms) r.insert_or_assign(std::move(m.nome), std::move(m.valor));
  return r;
}

std::string comoObjeto(const std::map<std::string, std::string>& m) {
  std::vector<Membro> ms;
  ms.reserve(m.size());
  for (const auto& [n, v] : m) ms.push_back({n, v});
  return jsonExato::objeto(ms);
}

const std::string* achar(const std::map<std::string, std::string>& m, const std::string& nome) {
  auto it = m.find(nome);
  return it == m.end() ? nullptr : &it->second;
}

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
  std::optional<std::map<std::string, std::string>> ms;
  std::string cru;
};

Entrada entrada(const std::string& cru) {
  Entrada e{std::nullopt, cru};
  if (auto ms = jsonExato::membros(cru)) e.ms = porNome(std::move(*ms));
  return e;
}

const std::string* idDe(const Entrada& e) { return e.ms ? achar(*e.ms, "id") : nullptr; }

// The greater "t2" text and the greater "n" number win; an unreadable incoming value never does.
void juntarEntrada(std::map<std::string, std::string>& alvo, const std::map<std::string, std::string>& nova) {
  if (auto t = texto(achar(nova, "t2")); t && *t > texto(achar(alvo, "t2")).value_or(""))
    alvo["t2"] = nova.at("t2");
  if (auto n = numero(achar(nova, "n")); n && *n > numero(achar(alvo, "n")).value_or(0))
    alvo["n"] = nova.at("n");
}
}  // namespace

std::string acessoJuntar(std::string_view guardado, std::string_view novo) {
  auto g = jsonExato::membros(guardado);
  if (!g) return std::string(novo);
  auto n = jsonExato::membros(novo);
  if (!n) return std::string(guardado);
  auto res = porNome(std::move(*g));
  auto entra = porNome(std::move(*n));
  for (const auto& [nome, valor] : entra)
    if (nome != "ev") res.try_emplace(nome, valor);

  const std::string* evGuardado = achar(res, "ev");
  const std::string* evNovo = achar(entra, "ev");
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
  std::string inalterado(novo);
  auto vm = jsonExato::membros(velho);
  if (!vm) return inalterado;
  auto vTopo = porNome(std::move(*vm));
  auto vDados = vTopo.count("dados") ? jsonExato::membros(vTopo["dados"]) : std::nullopt;
  if (!vDados) return inalterado;
  auto vCols = porNome(std::move(*vDados));
  auto vAcessos = vCols.count("acessos") ? jsonExato::membros(vCols["acessos"]) : std::nullopt;
  if (!vAcessos || vAcessos->empty()) return inalterado;

  auto nm = jsonExato::membros(novo);
  if (!nm) return inalterado;
  auto topo = porNome(std::move(*nm));
  auto nDados = topo.count("dados") ? jsonExato::membros(topo["dados"]) : std::nullopt;
  if (!nDados) return inalterado;
  auto cols = porNome(std::move(*nDados));

  std::map<std::string, std::string> acessos;
  if (auto a = cols.find("acessos"); a != cols.end() && a->second != "null") {
    auto ms = jsonExato::membros(a->second);
    if (!ms) return inalterado;
    acessos = porNome(std::move(*ms));
  }
  for (const auto& [id, antigo] : porNome(std::move(*vAcessos))) {
    if (jsonExato::vazioOuNulo(antigo)) continue;
    auto atual = acessos.find(id);
    if (atual != acessos.end() && !jsonExato::vazioOuNulo(atual->second))
      atual->second = acessoJuntar(antigo, atual->second);
    else
      acessos[id] = antigo;
  }
  cols["acessos"] = comoObjeto(acessos);
  topo["dados"] = comoObjeto(cols);
  return comoObjeto(topo);
}
