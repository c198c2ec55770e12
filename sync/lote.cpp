/*
 * Turns a batch of changes into the JSON text that is sent and reads it back, and lists the
 * content blocks that its file entries name. Both directions hand each change over as raw JSON, so
 * the bytes of a record's value are kept. One change that cannot be written or read fails the
 * whole batch, so a partial batch never comes out.
 */
#include "sync/lote.hpp"

#include <algorithm>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "data/json_exato.hpp"

namespace {
bool hex64(const std::string& t) {
  return t.size() == 64 && std::all_of(t.begin(), t.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}
}  // namespace

std::optional<std::string> scLoteTexto(const ScLote& l) {
  std::string r = "{\"m\":[";
  for (size_t i = 0; i < l.m.size(); ++i) {
    auto t = scMudJSON(l.m[i]);
    if (!t) return std::nullopt;
    auto ms = jsonExato::membros(*t, true);
    if (!ms) return std::nullopt;
    // scMudJSON writes its members in its own order, so they are split and sorted here: k, id, v,
    // h becomes h, id, k, v. The maps inside a change are std::map and come out sorted already.
    std::stable_sort(ms->begin(), ms->end(), [](const auto& a, const auto& b) { return a.nome < b.nome; });
    if (i) r += ',';
    r += jsonExato::objeto(*ms);
  }
  return r + "],\"q\":" + std::to_string(l.q) + "}";
}

std::optional<ScLote> scLoteDe(std::string_view texto) {
  auto ms = jsonExato::membros(texto, true);
  if (!ms) return std::nullopt;
  auto porNome = jsonExato::porNome(std::move(*ms));
  auto m = porNome.find("m");
  auto q = porNome.find("q");
  if (m == porNome.end() || q == porNome.end()) return std::nullopt;
  ScLote l;
  auto n = jsonDecodificar(q->second);
  if (!n || !valorDoTipo(*n, l.q)) return std::nullopt;
  auto es = jsonExato::elementos(m->second, true);
  if (!es) return std::nullopt;
  for (const auto& e : *es) {
    auto mud = scMudDeJSON(e);
    if (!mud) return std::nullopt;
    l.m.push_back(std::move(*mud));
  }
  return l;
}

Resultado<std::string> scIdLote() {
  auto b = bytesAleatorios(15);
  if (!b) return std::unexpected(b.error());
  return base64URLCodificar(*b);
}

std::optional<ScConteudo> scConteudoDe(std::string_view valor) {
  auto j = jsonDecodificar(valor);
  if (!j || !j->is_object()) return std::nullopt;
  ScConteudo c;
  if (!j->contains("t") || !membro(*j, "t", c.t) || c.t < 0) return std::nullopt;
  auto b = j->find("b");
  // A missing or null "b" is content with zero blocks; any other value that is not an array is
  // refused.
  if (b == j->end() || b->is_null()) return c;
  if (!b->is_array()) return std::nullopt;
  for (const auto& x : *b) {
    cnRef r;
    if (!x.is_object() || !x.contains("t") || !membro(x, "i", r.i) || !membro(x, "t", r.t) || r.t < 0 ||
        !hex64(r.i))
      return std::nullopt;
    c.b.push_back(std::move(r));
  }
  return c;
}

std::vector<std::string> scBlocosDoLote(const std::vector<ScMud>& m) {
  std::vector<std::string> r;
  for (const auto& mud : m) {
    if (mud.k != "_arq" || scMudApaga(mud)) continue;
    // An entry whose value does not parse adds no ids and does not stop the others.
    if (auto c = scConteudoDe(mud.v))
      for (const auto& b : c->b) r.push_back(b.i);
  }
  return r;
}
