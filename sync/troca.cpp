/*
 * Handles a write that replaces the whole clinic data document while sync may be on.
 * gravarDadosTroca holds sincTrava throughout, copies the store, reads the document's records and
 * lets the deletion count decide whether to refuse. An accepted write is bracketed by an intent
 * record of the old values, then the store is copied again and the difference is registered as
 * changes for sync. With sync off, all of that is skipped and the document is written directly.
 */
#include "sync/troca.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "base/falhas.hpp"
#include "data/json_exato.hpp"
#include "base/log.hpp"
#include "sync/local.hpp"
#include "sync/sinc_estado.hpp"

namespace {
// Collection to records (as written) of a document's "dados"; nothing when they cannot be read as
// such. Nothing is made compact here: a large document would cost as much again as its write.
std::optional<std::map<std::string, Colecao>> registrosDoDocumento(std::string_view doc) {
  auto topo = jsonExato::membros(doc, true);
  if (!topo) return std::nullopt;
  std::map<std::string, Colecao> r;
  // A missing "dados" and a null one end the same way: an empty map, so each stored record counts
  // as absent. That differs from nullopt, which means unreadable.
  std::string dados = "null";
  for (auto& m : *topo)
    if (m.nome == "dados") dados = std::move(m.valor);
  if (dados == "null") return r;
  auto cols = jsonExato::membros(dados, true);
  if (!cols) return std::nullopt;
  for (auto& c : *cols) {
    auto& ids = r[c.nome];
    // When a collection name appears twice, the later one replaces the earlier whole instead of
    // merging with it.
    ids.clear();
    if (c.valor == "null") continue;
    auto regs = jsonExato::membros(c.valor, true);
    if (!regs) return std::nullopt;
    for (auto& reg : *regs) ids[std::move(reg.nome)] = std::move(reg.valor);
  }
  return r;
}
}  // namespace

TrocaConta trocaApagaDemais(const std::map<std::string, Colecao>& guardado, std::string_view doc) {
  return trocaApagaDemais(guardado, registrosDoDocumento(doc));
}

TrocaConta trocaApagaDemais(const std::map<std::string, Colecao>& guardado,
                            const std::optional<std::map<std::string, Colecao>>& novo) {
  TrocaConta c;
  for (auto k : colecoesDados) {
    auto col = guardado.find(std::string(k));
    if (col == guardado.end()) continue;
    for (const auto& [id, reg] : col->second) {
      // Unreadable documents count as deleting everything, computer-only config records included,
      // so any non-empty store yields demais.
      if (!novo) {
        ++c.apaga;
        ++c.total;
        continue;
      }
      if (scConfigLocal(k, id)) continue;
      ++c.total;
      auto ids = novo->find(std::string(k));
      if (ids == novo->end() || !ids->second.contains(id)) ++c.apaga;
    }
  }
  // The limit is strict: of 100 records, losing 20 passes (100 < 100 is false) and losing 21 is
  // too many (100 < 105). In small stores one record is enough: 1 of 4 is refused, 1 of 5 passes.
  // An empty store never triggers it.
  c.demais = c.apaga > 0 && (c.apaga == c.total || c.total < 5 * c.apaga);
  return c;
}

Erro errTrocaApaga(int apaga, int total) {
  Erro e(TipoErro::entrada,
         fmt::format("O Tavik não gravou: esta troca dos dados apagaria {} de {} registros de uma vez e, com a "
                     "sincronização ligada, eles sairiam também dos outros computadores e do celular. Nada foi "
                     "mudado. Feche e abra o Tavik de novo; se o aviso voltar, fale com o suporte",
                     apaga, total));
  e.status = 409;
  return e;
}

std::map<std::string, Colecao> bancoCopia(Banco& b) {
  std::map<std::string, Colecao> r;
  std::lock_guard g(b.trava);
  // A store that fails to load gives an empty map, without even the collection names.
  if (!bancoCarregar(b)) return r;
  for (auto k : colecoesDados) {
    auto c = b.colecoes.find(std::string(k));
    r[std::string(k)] = c == b.colecoes.end() ? Colecao{} : c->second;
  }
  return r;
}

std::vector<Mudanca> bancoDiferencas(const std::map<std::string, Colecao>& velho,
                                     const std::map<std::string, Colecao>& novo) {
  static const Colecao vazia;
  auto de = [](const std::map<std::string, Colecao>& c, std::string_view k) -> const Colecao& {
    auto it = c.find(std::string(k));
    return it == c.end() ? vazia : it->second;
  };
  std::vector<Mudanca> r;
  for (auto k : colecoesDados) {
    const Colecao& v = de(velho, k);
    const Colecao& n = de(novo, k);
    for (const auto& [id, reg] : n)
      if (auto x = v.find(id); x == v.end() || x->second != reg) r.push_back({std::string(k), id, reg});
    for (const auto& [id, reg] : v)
      if (!n.contains(id)) r.push_back({std::string(k), id, "null"});
  }
  std::ranges::sort(r, [](const Mudanca& a, const Mudanca& b) { return a.k + a.id < b.k + b.id; });
  return r;
}

Resultado<void> gravarDadosTroca(Banco& b, const std::string& doc, bool forcado) {
  // Held to the end so that no other change made under this lock falls between the two copies and
  // gets registered as part of this replacement.
  std::lock_guard s(sincTrava);
  scCarregar();
  if (!scCarregada()) return std::unexpected(errScIlegivel());
  if (!scLigadaTravado()) return gravarDados(b, doc);
  if (auto r = bancoPronto(b); !r) return r;
  auto velho = bancoCopia(b);
  auto doDoc = registrosDoDocumento(doc);
  TrocaConta c = trocaApagaDemais(velho, doDoc);
  if (c.demais && !forcado) {
    logar("dados: troca completa recusada (sincronização ligada): apagaria {} de {} registros", c.apaga,
          c.total);
    return std::unexpected(errTrocaApaga(c.apaga, c.total));
  }
  // what the write may change, with the values from before, in case it is cut short
  ScAntes intencao;
  // Collects only records the write may touch: changed or missing ones with their old text, new
  // ones with "" because they had none.
  for (const auto& [k, col] : velho) {
    const Colecao* nova = nullptr;
    if (doDoc)
      if (auto it = doDoc->find(k); it != doDoc->end()) nova = &it->second;
    for (const auto& [id, reg] : col) {
      // The empty iterator is never compared or read: without nova the condition below is already
      // true.
      auto n = nova ? nova->find(id) : Colecao::const_iterator{};
      // the store keeps records compact: a record written otherwise is compared as the store will keep it
      if (!nova || n == nova->end() || (n->second != reg && jsonExato::compactar(n->second) != reg))
        intencao[k + "/" + id] = reg;
    }
    if (nova)
      for (const auto& [id, reg] : *nova)
        if (!col.contains(id)) intencao[k + "/" + id] = "";
  }
  // Must be on record before the data is touched; if it cannot be saved, the data stays unwritten.
  if (auto r = scIntencaoGravar(intencao); !r) return r;
  if (auto r = gravarDados(b, doc); !r) {
    scIntencaoApagar();
    return r;
  }
  (void)falhaInjetada("sinc-depois-dados");
  // Compares with what the store now holds, not with the document, so a record that differs only
  // in spacing is not registered as a change.
  auto mudancas = bancoDiferencas(velho, bancoCopia(b));
  ScAntes antes;
  for (const auto& mu : mudancas) {
    std::string t = mu.k + "/" + mu.id;
    const Colecao& col = velho[mu.k];
    auto x = col.find(mu.id);
    antes[t] = x == col.end() ? "" : x->second;
  }
  // The intent is dropped only once the changes are registered; otherwise it stays, still holding
  // the old values.
  if (scRegistrarAntes(mudancas, antes)) scIntencaoApagar();
  return {};
}
