/*
 * Merges lists and rebuilds records, working on decoded JSON and canonical text. The two list
 * merges compare items by their canonical text, so spacing does not make two items differ. The
 * rebuild cuts each part's path into segments, hangs the parts on a tree and walks it from the
 * root, using the marks to decide which containers return and where unlisted items go. The id
 * helpers rely on the parts being sorted by path, which puts the items of one list side by side.
 * Nothing is kept between calls.
 */
#include "sync/listas.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/texto.hpp"

namespace {
using T = ScValor::Tipo;

std::string listaCanonica(const std::vector<std::string>& itens) {
  std::string r = "[";
  for (const auto& i : itens) {
    if (r.size() > 1) r += ',';
    r += i;
  }
  return r + "]";
}

// The items of a list, each as canonical text; nothing when the text is not a list.
std::optional<std::vector<std::string>> itensCanonicos(std::string_view texto) {
  auto v = scDecodificar(texto);
  if (!v || v->tipo != T::lista) return std::nullopt;
  std::vector<std::string> r;
  r.reserve(v->itens.size());
  for (const auto& i : v->itens) r.push_back(scCanon(i));
  return r;
}

// Where an item goes in a union: no usable "t" first, then number "t", then text "t".
struct Chave {
  int tipo = 0;
  double numero = 0;
  std::string texto;
};

// Gives the sort key of one item: {"t":5} becomes type 1 with 5, {"t":"a"} becomes type 2 with
// "a", and an item that is no object, or whose "t" is missing or of another type, becomes type 0.
Chave chaveDaUniao(const ScValor& item) {
  const ScValor* t = item.tipo == T::objeto ? item.membro("t") : nullptr;
  if (!t) return {};
  if (t->tipo == T::texto) return {2, 0, t->texto};
  if (t->tipo == T::numero) {
    double d = std::strtod(t->texto.c_str(), nullptr);
    if (std::isinf(d)) return {};  // beyond the range of a double
    return {1, d, {}};
  }
  return {};
}
}  // namespace

std::optional<std::string> scUniaoLista(std::string_view local, std::string_view chegou) {
  auto a = scDecodificar(local), b = scDecodificar(chegou);
  if (!a || !b || a->tipo != T::lista || b->tipo != T::lista) return std::nullopt;
  struct Item {
    // Points into the decoded lists a and b, which must stay alive and unchanged while the items
    // are in use.
    const ScValor* v;
    std::string canon;
    Chave chave;
  };
  std::vector<Item> itens;
  std::set<std::string> vistos, juntados;
  for (const auto* lista : {&*a, &*b})
    for (const auto& i : lista->itens) {
      std::string c = scCanon(i);
      // The set takes a copy before the text is moved into the item. Of equal items only the first
      // one met is kept.
      if (vistos.insert(c).second) itens.push_back({&i, std::move(c), {}});
    }
  // an entry that came back with "junta" stands for the same entry without it
  for (const auto& i : itens) {
    if (i.v->tipo != T::objeto || !i.v->membro("junta")) continue;
    // Works on a copy: the item itself keeps its "junta", and the copy's text without it is what
    // the plain twin looks like.
    ScValor sem = *i.v;
    sem.remover("junta");
    juntados.insert(scCanon(sem));
  }
  std::erase_if(itens, [&](const Item& i) {
    return i.v->tipo == T::objeto && !i.v->membro("junta") && juntados.contains(i.canon);
  });
  for (auto& i : itens) i.chave = chaveDaUniao(*i.v);
  // The canonical text is the last tie-breaker, and no two items share it, so the order does not
  // depend on which side was local. [{"t":3},{"t":1}] with [{"t":2}] gives 1, 2, 3 either way
  // round.
  std::stable_sort(itens.begin(), itens.end(), [](const Item& x, const Item& y) {
    if (x.chave.tipo != y.chave.tipo) return x.chave.tipo < y.chave.tipo;
    if (x.chave.tipo == 1 && x.chave.numero != y.chave.numero) return x.chave.numero < y.chave.numero;
    if (x.chave.tipo == 2 && x.chave.texto != y.chave.texto) return x.chave.texto < y.chave.texto;
    return x.canon < y.canon;
  });
  std::vector<std::string> r;
  for (auto& i : itens) r.push_back(std::move(i.canon));
  return listaCanonica(r);
}

// With base [1,2,3], mine [1,3,4] and theirs [3,1,2,5], the first loop takes 3, 1 and 5 and skips
// 2, which mine removed; the second adds only 4, giving [3,1,5,4]. An item of the base that theirs
// removed stays out even if mine kept it, since the second loop skips whatever the base had.
std::optional<std::string> scJuntarLista3(std::string_view base, std::string_view minha, std::string_view deles) {
  auto ler = [](std::string_view t) -> std::optional<std::vector<std::string>> {
    if (aparar(t).empty()) return std::vector<std::string>{};
    return itensCanonicos(t);
  };
  auto b = ler(base), m = ler(minha), d = ler(deles);
  if (!b || !m || !d) return std::nullopt;
  std::set<std::string> naBase(b->begin(), b->end()), naMinha(m->begin(), m->end()), tomados;
  std::vector<std::string> r;
  for (const auto& i : *d) {
    if (tomados.contains(i) || (naBase.contains(i) && !naMinha.contains(i))) continue;
    tomados.insert(i);
    r.push_back(i);
  }
  for (const auto& i : *m) {
    if (naBase.contains(i) || tomados.contains(i)) continue;
    tomados.insert(i);
    r.push_back(i);
  }
  return listaCanonica(r);
}

namespace {
struct No {
  std::string caminho;
  // Null for a node that exists only because a deeper path runs through it. Points into the parts
  // given to scMontar, so the tree must not outlive them.
  const ScParte* parte = nullptr;
  std::map<std::string, std::unique_ptr<No>> filhos;  // by segment
  std::optional<std::string> maisNova;                // newest mark under it, once computed
};

class Montagem {
 public:
  explicit Montagem(const ScMarcaDe& marca) : marca_(marca) {}

  // Marks compare as plain text, the greater one being newer. The result is stored in the node, so
  // a subtree is walked once however often its parents ask.
  const std::string& maisNova(No& n) {
    if (!n.maisNova) {
      std::string m = n.parte ? marca_(n.caminho) : "";
      for (auto& [seg, f] : n.filhos) m = std::max(m, maisNova(*f));
      n.maisNova = std::move(m);
    }
    return *n.maisNova;
  }

  // Gives nothing when the node must not appear in the record; the caller then leaves it out.
  std::optional<ScValor> valor(No& n) {
    if (n.parte && n.parte->t == 'o') return objeto(n);
    if (n.parte && n.parte->t == 'l') return lista(n, true);
    if (n.parte) return scDecodificar(n.parte->v);
    // a container whose own part went comes back only when something below is newer
    bool algo = false;
    std::string maior;
    bool itens = false;
    for (auto& [seg, f] : n.filhos) {
      algo = algo || f->parte || !maisNova(*f).empty() || !f->filhos.empty();
      maior = std::max(maior, maisNova(*f));
      itens = itens || seg.starts_with('#');
    }
    // The newest mark below must be strictly greater than the container's own: a container removed
    // after the last edit inside it stays gone, and one edited inside after its removal returns.
    // It returns as a list when a child is an item ("#"), else as an object.
    if (!algo || !(maior > marca_(n.caminho))) return std::nullopt;
    return itens ? lista(n, false) : objeto(n);
  }

  ScValor objeto(No& n) {
    ScValor o(T::objeto);
    for (auto& [seg, f] : n.filhos) {
      if (!seg.starts_with('.')) continue;
      if (auto v = valor(*f)) o.definir(seg.substr(1), std::move(*v));
    }
    return o;
  }

 private:
  // Listed ids first, in their order; then the other items, oldest mark first.
  ScValor lista(No& n, bool comIds) {
    ScValor l(T::lista);
    std::set<std::string> listados;
    if (comIds) {
      auto ids = scDecodificar(n.parte->v);
      // An id text that does not decode to a list counts as no ids, so the items are not lost:
      // they all go to the unlisted ones below.
      for (const auto& id : ids && ids->tipo == T::lista ? ids->itens : std::vector<ScValor>{}) {
        if (id.tipo != T::texto) continue;
        std::string seg = "#" + id.texto;
        // An id listed twice places its item once.
        if (!listados.insert(seg).second) continue;
        auto f = n.filhos.find(seg);
        if (f == n.filhos.end()) continue;
        if (auto v = valor(*f->second)) l.itens.push_back(std::move(*v));
      }
    }
    std::vector<std::pair<std::string, No*>> outros;
    for (auto& [seg, f] : n.filhos)
      if (seg.starts_with('#') && !listados.contains(seg)) outros.push_back({marca_(f->caminho), f.get()});
    // the map gives them in segment order: a stable sort by mark keeps it among equal marks
    std::stable_sort(outros.begin(), outros.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [m, f] : outros)
      if (auto v = valor(*f)) l.itens.push_back(std::move(*v));
    return l;
  }

  // A reference, not a copy: the function given to the constructor must outlive this object.
  const ScMarcaDe& marca_;
};
}  // namespace

bool scTemItens(const ScPartes& partes, const std::string& caminho) {
  const std::string prefixo = caminho + scSeparador + "#";
  // The paths are sorted, so the first one not below the prefix settles the question without a
  // scan.
  auto it = partes.lower_bound(prefixo);
  return it != partes.end() && it->first.starts_with(prefixo);
}

// The parts must hold caminho itself, since at() throws otherwise. With items a and b, a held
// order ["b","a"] stands; if an item c is present too, the result is ["a","b","c"].
std::string scOrdenarIds(const ScPartes& partes, const std::string& caminho) {
  const std::string prefixo = caminho + scSeparador + "#";
  std::set<std::string> presentes;  // the items' ids
  for (auto it = partes.lower_bound(prefixo); it != partes.end() && it->first.starts_with(prefixo); ++it)
    presentes.insert(it->first.substr(prefixo.size()));
  std::vector<std::string> ids;
  // Each listed id is erased from the present ones as it is taken, so a repeated or absent id
  // drops out and what remains is exactly what the order left out.
  auto lidos = scDecodificar(partes.at(caminho).v);
  for (const auto& id : lidos && lidos->tipo == T::lista ? lidos->itens : std::vector<ScValor>{})
    if (id.tipo == T::texto && presentes.erase(id.texto)) ids.push_back(id.texto);
  // an order that leaves items out lost to one that did not know them: neither order stands
  if (!presentes.empty()) {
    ids.insert(ids.end(), presentes.begin(), presentes.end());
    std::ranges::sort(ids);
  }
  ScValor l(T::lista);
  for (auto& id : ids) l.itens.emplace_back(T::texto, std::move(id));
  return scCanon(l);
}

ScValor scMontar(const ScPartes& partes, const ScMarcaDe& marca) {
  No raiz;
  for (const auto& [caminho, parte] : partes) {
    No* n = &raiz;
    size_t ini = 0;
    for (;;) {
      size_t fim = caminho.find(scSeparador, ini);
      std::string seg = caminho.substr(ini, fim == std::string::npos ? std::string::npos : fim - ini);
      // Creates the missing nodes along the way, so a child may be placed before or without its
      // container's own part.
      auto& filho = n->filhos[seg];
      if (!filho) {
        filho = std::make_unique<No>();
        filho->caminho = caminho.substr(0, fim);
      }
      n = filho.get();
      if (fim == std::string::npos) break;
      ini = fim + 1;
    }
    n->parte = &parte;
  }
  // The root is built as an object directly, with no mark test, so even an empty set of parts
  // gives an object.
  return Montagem(marca).objeto(raiz);
}
