#include "sync/pagina.hpp"

#include <set>

#include "data/acessos.hpp"
#include "data/dados.hpp"
#include "data/ganchos_dados.hpp"
#include "data/json_exato.hpp"
#include "sync/conflitos.hpp"
#include "sync/listas.hpp"
#include "sync/local.hpp"
#include "sync/partes.hpp"
#include "sync/sinc_estado.hpp"

namespace {
// The part is missing from the side, or differs from it in kind or canonical text.
bool difere(const ScPartes& lado, const std::string& caminho, const ScParte& parte) {
  auto it = lado.find(caminho);
  return it == lado.end() || !(it->second == parte);
}

const ScParte* parteDe(const ScPartes& lado, const std::string& caminho) {
  auto it = lado.find(caminho);
  return it == lado.end() ? nullptr : &it->second;
}

// The paths whose part the page's copy does not hold as the stored record does; the empty path
// when either does not split.
std::set<std::string> naoVistosPela(std::string_view copia, std::string_view guardado) {
  auto vistas = scPartes(copia), atuais = scPartes(guardado);
  if (!vistas || !atuais) return {""};
  std::set<std::string> r;
  for (const auto& [caminho, parte] : *atuais)
    if (difere(*vistas, caminho, parte)) r.insert(caminho);
  for (const auto& [caminho, parte] : *vistas)
    if (!atuais->contains(caminho)) r.insert(caminho);
  return r;
}

// Both sides added entries to the append-only list since the page read it: the list takes both.
void juntarLista(const std::string& caminho, const ScPartes& base, const ScPartes& meu, const ScPartes& atual,
                 bool recepcao, ScPartes& r) {
  const ScParte* b = parteDe(base, caminho);
  const ScParte* m = parteDe(meu, caminho);
  const ScParte* c = parteDe(atual, caminho);
  if (b ? b->t != 'v' : recepcao) return;  // a reception's page never had the list
  if (!m || !c || m->t != 'v' || c->t != 'v') return;
  if (b && *m == *b) return;             // the page did not touch it
  if (b && b->v == c->v) return;         // nothing changed it meanwhile: the page's list stands
  if (m->v == c->v) return;
  if (auto j = scJuntarLista3(b ? b->v : "", m->v, c->v)) r[caminho] = {'v', std::move(*j)};
}
}  // namespace

std::optional<std::string> juntarPagina(std::string_view colecao, std::string_view inicio, std::string_view meu,
                                        bool recepcao, std::string_view atual) {
  auto base = scPartes(inicio);
  auto mine = scPartes(meu);
  auto cur = scPartes(atual);
  if (!base || !mine || !cur) return std::nullopt;

  ScPartes r = *cur;
  for (const auto& [caminho, parte] : *base) {
    auto m = mine->find(caminho);
    if (m == mine->end()) r.erase(caminho);
    else if (!(m->second == parte)) r[caminho] = m->second;
  }
  for (const auto& [caminho, parte] : *mine) {
    if (!difere(*base, caminho, parte)) continue;
    if (!base->contains(caminho)) r[caminho] = parte;
    // the containers of what the page changed come from the page when the result lacks them
    for (size_t sep = caminho.find(scSeparador); sep != std::string::npos; sep = caminho.find(scSeparador, sep + 1)) {
      std::string acima = caminho.substr(0, sep);
      if (r.contains(acima)) continue;
      if (const ScParte* p = parteDe(*mine, acima)) r[acima] = *p;
    }
  }
  if (auto lista = listasSoCrescem.find(colecao); lista != listasSoCrescem.end())
    juntarLista(lista->second, *base, *mine, *cur, recepcao, r);

  std::string montado = scCanon(scMontar(r, [](const std::string&) { return std::string(); }));
  if (montado.empty()) return std::nullopt;
  return scComConflitos(montado, scUnirConflitos(scConflitosDe(atual), scConflitosDe(meu)));
}

bool recepcaoSoReceitas(std::string_view registroRecepcao) {
  auto ms = jsonExato::membros(registroRecepcao);
  if (!ms) return false;
  auto membros = jsonExato::porNome(std::move(*ms));
  auto fin = membros.find("fin");
  return fin != membros.end() && jsonExato::texto(fin->second) == "receb";
}

Resultado<ResultadoPagina> aplicarMudancasDaPaginaComo(Banco& b, const std::vector<MudancaPagina>& edicoes,
                                                       int64_t salvoEm, const std::string& papel) {
  std::lock_guard s(sincTrava);
  std::vector<Mudanca> aplicar;
  std::vector<Mudanca> juntados;
  ScNaoVistos naoVistos;
  {
    std::lock_guard g(b.trava);
    if (auto r = bancoCarregar(b); !r) return std::unexpected(r.error());
    const bool recepcao = papel == "recepcao";
    bool soReceitas = false;
    if (recepcao) {
      const Colecao& config = b.colecoes["config"];
      auto r = config.find("recepcao");
      soReceitas = r != config.end() && recepcaoSoReceitas(r->second);
    }
    for (const auto& e : edicoes) {
      if (!colecaoConhecida(e.k) || e.id.empty()) continue;  // aplicarMudancasDe would skip it too
      const Colecao& col = b.colecoes[e.k];
      auto it = col.find(e.id);
      const bool existe = it != col.end();
      const std::string guardado = existe ? it->second : "";
      const size_t antes = juntados.size();
      const bool copiaVelha = existe && !jsonExato::vazioOuNulo(e.v0) && !jsonExato::mesmoJSON(guardado, e.v0);

      // only the account holder and the reception change the booking link
      if (e.k == "config" && e.id == "agendaLink" && papel != "titular" && !recepcao) {
        juntados.push_back({e.k, e.id, guardado});
        continue;
      }
      std::string valor = e.v;
      if (!jsonExato::vazioOuNulo(e.v0) && !jsonExato::vazioOuNulo(e.v)) {
        if (!existe && e.k != "acessos") {  // deleted meanwhile: the deletion stands
          juntados.push_back({e.k, e.id, ""});
          continue;
        }
        if (copiaVelha) {
          if (auto j = juntarPagina(e.k, e.v0, e.v, recepcao, guardado)) valor = std::move(*j);
          if (!recepcao && !jsonExato::mesmoJSON(valor, e.v)) juntados.push_back({e.k, e.id, valor});
        }
      }
      if (recepcao) {
        // without the reception's filter nothing a reception saves is taken
        if (!gancho::registroDaRecepcao || !gancho::registroParaRecepcao) continue;
        auto [filtrado, vale] = gancho::registroDaRecepcao(e.k, e.id, valor, existe, soReceitas, guardado);
        std::string vista = gancho::registroParaRecepcao(e.k, e.id, filtrado, soReceitas).value_or("");
        bool vistaVazia = jsonExato::vazioOuNulo(vista), enviadoVazio = jsonExato::vazioOuNulo(e.v);
        if (vistaVazia != enviadoVazio || (!vistaVazia && !jsonExato::mesmoJSON(vista, e.v)))
          juntados.push_back({e.k, e.id, vista});
        if (!vale) continue;  // the reception may not change this record
        valor = std::move(filtrado);
      }
      if (e.k == "acessos" && existe && !jsonExato::vazioOuNulo(valor)) {
        valor = acessoJuntar(guardado, valor);
        // the page takes over what is written, once: the merged log replaces the merge before it
        if (juntados.size() > antes) juntados.pop_back();
        if (!jsonExato::mesmoJSON(valor, e.v)) juntados.push_back({e.k, e.id, valor});
      }
      if (copiaVelha) {
        // the edit, a deletion too, claims to have seen only what the page's copy held
        std::string visto = guardado;
        if (recepcao) visto = gancho::registroParaRecepcao(e.k, e.id, guardado, soReceitas).value_or("");
        if (!jsonExato::mesmoJSON(visto, e.v0)) naoVistos[e.k + "/" + e.id] = naoVistosPela(e.v0, visto);
      }
      aplicar.push_back({e.k, e.id, std::move(valor)});
    }
  }
  auto rev = aplicarMudancasLocaisTravadoDe(b, aplicar, salvoEm, "tavik", naoVistos);
  if (!rev) return std::unexpected(rev.error());
  return ResultadoPagina{*rev, std::move(juntados)};
}
