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
void eventosDoAssistente(const std::vector<Antes>& antes, const std::string& origem, Lote& lote) {
  if (!gancho::tolviWebhooksAtivos || !gancho::tolviWebhooksAtivos() || !gancho::tolviEventosDe) return;
  std::vector<Antes> primeiros;
  std::set<std::pair<std::string, std::string>> vistos;
  for (const auto& a : antes)
    if ((a.k == "appts" || a.k == "patients") && vistos.insert({a.k, a.id}).second) primeiros.push_back(a);
  if (primeiros.empty()) return;
  lote.fila = gancho::arqTolviFila ? gancho::arqTolviFila() : "";
  lote.eventos = gancho::tolviEventosDe(primeiros, origem);
}

Resultado<Lote> aplicarMudancasTravando(const std::vector<Mudanca>& mudancas, int64_t salvoEm,
                                        const std::string& origem) {
  if (auto c = bancoCarregar(); !c) return std::unexpected(c.error());

  // every new value in its written form first: a value that is not JSON stops the batch here
  std::vector<std::optional<std::string>> valores(mudancas.size());
  for (size_t i = 0; i < mudancas.size(); ++i) {
    const Mudanca& m = mudancas[i];
    if (!colecaoConhecida(m.k) || m.id.empty() || jsonExato::vazioOuNulo(m.v)) continue;
    valores[i] = jsonExato::compactar(m.v);
    if (!valores[i]) return falha(TipoErro::entrada, fmt::format("registro inválido em {}/{}", m.k, m.id));
  }

  const int64_t revAntes = bancoRev;
  const size_t logAntes = bancoMudancas.size();
  auto salvo = bancoDoc.find("salvo_em");
  std::optional<std::string> salvoAntes;
  if (salvo != bancoDoc.end()) salvoAntes = salvo->second;

  const int64_t rev = ++bancoRev;
  std::vector<Antes> antes;
  for (size_t i = 0; i < mudancas.size(); ++i) {
    const Mudanca& m = mudancas[i];
    if (!colecaoConhecida(m.k) || m.id.empty()) continue;
    Colecao& col = bancoColecoes[m.k];
    auto it = col.find(m.id);
    bool tinha = it != col.end();
    if (!valores[i]) {
      if (m.k == "acessos") continue;  // the access log is never deleted
      antes.push_back({m.k, m.id, tinha ? it->second : "", tinha});
      if (tinha) col.erase(it);
    } else {
      antes.push_back({m.k, m.id, tinha ? it->second : "", tinha});
      std::string v = m.k == "acessos" && tinha ? acessoJuntar(it->second, *valores[i]) : std::move(*valores[i]);
      col.insert_or_assign(m.id, std::move(v));
    }
    bancoMudancas.push_back({rev, m.k, m.id});
  }
  if (salvoEm > 0) bancoDoc["salvo_em"] = std::to_string(salvoEm);

  if (auto w = gravarBancoSemTrava(); !w) {
    // memory goes back to what the file still holds
    for (auto a = antes.rbegin(); a != antes.rend(); ++a) {
      Colecao& col = bancoColecoes[a->k];
      if (a->tinha) col.insert_or_assign(a->id, a->v);
      else col.erase(a->id);
    }
    bancoMudancas.erase(bancoMudancas.begin() + std::ptrdiff_t(logAntes), bancoMudancas.end());
    bancoRev = revAntes;
    if (salvoAntes) bancoDoc["salvo_em"] = *salvoAntes;
    else bancoDoc.erase("salvo_em");
    return std::unexpected(w.error());
  }

  bancoVazio = false;
  if (bancoMudancas.size() > logMaximo) {
    bancoMudancas.erase(bancoMudancas.begin(), bancoMudancas.end() - logCortado);
    bancoPiso = bancoMudancas.front().rev + 1;
  }
  Lote lote{rev, {}, {}};
  eventosDoAssistente(antes, origem, lote);
  return lote;
}
}  // namespace

Resultado<int64_t> aplicarMudancasDe(const std::vector<Mudanca>& mudancas, int64_t salvoEm,
                                     const std::string& origem) {
  Resultado<Lote> lote;
  {
    std::lock_guard g(bancoTrava);
    lote = aplicarMudancasTravando(mudancas, salvoEm, origem);
  }
  if (!lote) return std::unexpected(lote.error());
  // queued outside the data lock, still under the caller's sincTrava
  if (!lote->eventos.empty() && gancho::tolviEnfileirar) gancho::tolviEnfileirar(lote->fila, lote->eventos);
  return lote->rev;
}

MudancasDesde mudancasDesde(int64_t desde) {
  std::lock_guard g(bancoTrava);
  (void)bancoCarregar();  // the feed never fails: it answers from what memory holds
  MudancasDesde r{bancoRev, false, {}};
  if (desde < bancoPiso - 1) {
    r.tudo = true;
    return r;
  }
  std::set<std::pair<std::string_view, std::string_view>> vistos;
  for (auto e = bancoMudancas.rbegin(); e != bancoMudancas.rend() && e->rev > desde; ++e) {
    if (!vistos.insert({e->k, e->id}).second) continue;
    const Colecao& col = bancoColecoes[e->k];
    auto it = col.find(e->id);
    r.mudancas.push_back({e->k, e->id, it == col.end() ? "" : it->second});
  }
  return r;
}
