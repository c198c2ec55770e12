/*
 * Applies batches of record changes to the store and answers which records changed since a given
 * revision. A batch is checked first, then applied in memory under one new revision with a log
 * entry per applied change, written to the file, and undone in memory if that write fails. The
 * feed walks the same log backwards, so it relies on revisions never decreasing along it. The
 * assistant's events are built under the store's lock and queued after it is released.
 */
#include "data/mudancas.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>

#include "data/acessos.hpp"
#include "data/dados.hpp"
#include "data/ganchos_dados.hpp"
#include "data/json_exato.hpp"

namespace {
constexpr size_t logMaximo = 20000;
constexpr size_t logCortado = 10000;

struct Lote {
  int64_t rev = 0;
  std::vector<std::string> eventos;
  std::string fila;
};

// The assistant's events of a batch: the first before-image of each agenda or patient record.
void eventosDoAssistente(const Banco& b, const std::vector<Antes>& antes, const std::string& origem, Lote& lote) {
  if (!gancho::tolviWebhooksAtivos || !gancho::tolviWebhooksAtivos() || !gancho::tolviEventosDe) return;
  std::vector<Antes> primeiros;
  std::set<std::pair<std::string, std::string>> vistos;
  for (const auto& a : antes)
    if ((a.k == "appts" || a.k == "patients") && vistos.insert({a.k, a.id}).second) primeiros.push_back(a);
  if (primeiros.empty()) return;
  lote.fila = gancho::arqTolviFila ? gancho::arqTolviFila() : "";
  lote.eventos = gancho::tolviEventosDe(b, primeiros, origem);
}

Resultado<Lote> aplicarMudancasTravando(Banco& b, const std::vector<Mudanca>& mudancas, int64_t salvoEm,
                                        const std::string& origem) {
  if (auto c = bancoCarregar(b); !c) return std::unexpected(c.error());
  if (b.rev >= revMaxima) return std::unexpected(errRevNoLimite());

  // every new value in its written form first: a value that is not JSON stops the batch here
  std::vector<std::optional<std::string>> valores(mudancas.size());
  for (size_t i = 0; i < mudancas.size(); ++i) {
    const Mudanca& m = mudancas[i];
    if (!colecaoConhecida(m.k) || m.id.empty() || jsonExato::vazioOuNulo(m.v)) continue;
    valores[i] = jsonExato::compactar(m.v);
    if (!valores[i]) return falha(TipoErro::entrada, fmt::format("registro inválido em {}/{}", m.k, m.id));
  }

  const int64_t revAntes = b.rev;
  const size_t logAntes = b.mudancas.size();
  auto salvo = b.doc.find("salvo_em");
  std::optional<std::string> salvoAntes;
  if (salvo != b.doc.end()) salvoAntes = salvo->second;

  // One revision covers the whole batch: three changes applied at revision 41 leave three log
  // entries marked 42.
  const int64_t rev = ++b.rev;
  std::vector<Antes> antes;
  for (size_t i = 0; i < mudancas.size(); ++i) {
    const Mudanca& m = mudancas[i];
    if (!colecaoConhecida(m.k) || m.id.empty()) continue;
    Colecao& col = b.colecoes[m.k];
    auto it = col.find(m.id);
    bool tinha = it != col.end();
    if (!valores[i] && m.k == "acessos") continue;  // the access log is never deleted
    // Must run before the erase or overwrite below, while the collection still holds the old
    // record.
    guardarParaLeitores(b, rev, m.k, m.id);
    if (!valores[i]) {
      antes.push_back({m.k, m.id, tinha ? it->second : "", tinha});
      if (tinha) col.erase(it);
    } else {
      antes.push_back({m.k, m.id, tinha ? it->second : "", tinha});
      std::string v = m.k == "acessos" && tinha ? acessoJuntar(it->second, *valores[i]) : std::move(*valores[i]);
      col.insert_or_assign(m.id, std::move(v));
    }
    b.mudancas.push_back({rev, m.k, m.id});
  }
  if (salvoEm > 0) b.doc["salvo_em"] = std::to_string(salvoEm);

  if (auto w = gravarBancoSemTrava(b); !w) {
    // memory goes back to what the file still holds
    for (auto a = antes.rbegin(); a != antes.rend(); ++a) {
      Colecao& col = b.colecoes[a->k];
      // Newest first matters when a record occurs twice: for A to B to C the saved images are A
      // and B, so undoing puts back B, then A.
      if (a->tinha) col.insert_or_assign(a->id, a->v);
      else col.erase(a->id);
    }
    // The log is trimmed only after a successful write, so the positions from logAntes on are
    // exactly this batch's entries.
    b.mudancas.erase(b.mudancas.begin() + std::ptrdiff_t(logAntes), b.mudancas.end());
    b.rev = revAntes;
    if (salvoAntes) b.doc["salvo_em"] = *salvoAntes;
    else b.doc.erase("salvo_em");
    return std::unexpected(w.error());
  }

  b.vazio = false;
  if (b.mudancas.size() > logMaximo) {
    b.mudancas.erase(b.mudancas.begin(), b.mudancas.end() - logCortado);
    // The cut may split a batch: if the oldest kept entry has revision 500, others of 500 may be
    // gone, so piso becomes 501 and only readers already at 500 or later are answered from the
    // log.
    b.piso = b.mudancas.front().rev + 1;
  }
  Lote lote{rev, {}, {}};
  eventosDoAssistente(b, antes, origem, lote);
  return lote;
}
}  // namespace

Resultado<int64_t> aplicarMudancasDe(Banco& b, const std::vector<Mudanca>& mudancas, int64_t salvoEm,
                                     const std::string& origem) {
  Resultado<Lote> lote;
  {
    std::lock_guard g(b.trava);
    lote = aplicarMudancasTravando(b, mudancas, salvoEm, origem);
  }
  if (!lote) return std::unexpected(lote.error());
  // queued outside the data lock, still under the caller's sincTrava
  if (!lote->eventos.empty() && gancho::tolviEnfileirar) gancho::tolviEnfileirar(lote->fila, lote->eventos);
  return lote->rev;
}

MudancasDesde mudancasDesde(Banco& b, int64_t desde) {
  std::lock_guard g(b.trava);
  (void)bancoCarregar(b);  // the feed never fails: it answers from what memory holds
  MudancasDesde r{b.rev, false, {}};
  if (desde < b.piso - 1 || b.fechado) {
    r.tudo = true;
    return r;
  }
  std::set<std::pair<std::string_view, std::string_view>> vistos;
  for (auto e = b.mudancas.rbegin(); e != b.mudancas.rend() && e->rev > desde; ++e) {
    // Going backwards, the first entry met for a record is its latest. Older ones are skipped
    // because the value comes from the collection as it is now, not from the log.
    if (!vistos.insert({e->k, e->id}).second) continue;
    const Colecao& col = b.colecoes[e->k];
    auto it = col.find(e->id);
    r.mudancas.push_back({e->k, e->id, it == col.end() ? "" : it->second});
  }
  return r;
}
