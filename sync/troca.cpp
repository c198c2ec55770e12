#include "sync/troca.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "data/json_exato.hpp"
#include "base/log.hpp"
#include "sync/sinc_estado.hpp"

namespace {
// Settings of this computer that live in "config" but never sync.
constexpr std::array<std::string_view, 4> configLocais = {"sopro", "nanopix", "alliage", "copias"};

bool configLocal(std::string_view k, std::string_view id) {
  return k == "config" && std::find(configLocais.begin(), configLocais.end(), id) != configLocais.end();
}

// Collection to record ids of a document's "dados"; nothing when they cannot be read as such.
std::optional<std::map<std::string, std::set<std::string>>> idsDoDocumento(std::string_view doc) {
  auto topo = jsonExato::membros(doc);
  if (!topo) return std::nullopt;
  std::map<std::string, std::set<std::string>> r;
  std::string dados = "null";
  for (auto& m : *topo)
    if (m.nome == "dados") dados = std::move(m.valor);
  if (dados == "null") return r;
  auto cols = jsonExato::membros(dados);
  if (!cols) return std::nullopt;
  for (auto& c : *cols) {
    auto& ids = r[c.nome];
    ids.clear();
    if (c.valor == "null") continue;
    auto regs = jsonExato::membros(c.valor);
    if (!regs) return std::nullopt;
    for (auto& reg : *regs) ids.insert(std::move(reg.nome));
  }
  return r;
}
}  // namespace

TrocaConta trocaApagaDemais(const std::map<std::string, Colecao>& guardado, std::string_view doc) {
  TrocaConta c;
  auto novo = idsDoDocumento(doc);
  for (auto k : colecoesDados) {
    auto col = guardado.find(std::string(k));
    if (col == guardado.end()) continue;
    for (const auto& [id, reg] : col->second) {
      if (!novo) {
        ++c.apaga;
        ++c.total;
        continue;
      }
      if (configLocal(k, id)) continue;
      ++c.total;
      auto ids = novo->find(std::string(k));
      if (ids == novo->end() || !ids->second.contains(id)) ++c.apaga;
    }
  }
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

Resultado<void> gravarDadosTroca(Banco& b, const std::string& doc, bool forcado) {
  std::lock_guard s(sincTrava);
  scCarregar();
  if (!scLigadaTravado()) return gravarDados(b, doc);
  TrocaConta c;
  {
    std::lock_guard g(b.trava);
    if (auto r = bancoCarregar(b); !r) return r;
    c = trocaApagaDemais(b.colecoes, doc);
  }
  if (c.demais && !forcado) {
    logar("dados: troca completa recusada (sincronização ligada): apagaria {} de {} registros", c.apaga,
          c.total);
    return std::unexpected(errTrocaApaga(c.apaga, c.total));
  }
  return gravarDados(b, doc);
}
