#include "sync/pagina.hpp"

#include <map>

#include "data/acessos.hpp"
#include "data/dados.hpp"
#include "data/ganchos_dados.hpp"
#include "data/json_exato.hpp"
#include "sync/local.hpp"
#include "sync/sinc_estado.hpp"

using jsonExato::Membro;

namespace {
// Replaces the member in place, or adds it at the end.
void definir(std::vector<Membro>& ms, const std::string& nome, const std::string& valor) {
  for (auto& m : ms)
    if (m.nome == nome) {
      m.valor = valor;
      return;
    }
  ms.push_back({nome, valor});
}

// The stored "recepcao" settings say the reception sees only income. Under b.trava.
bool soReceitasGuardado(Banco& b) {
  const Colecao& config = b.colecoes["config"];
  auto r = config.find("recepcao");
  if (r == config.end()) return false;
  auto ms = jsonExato::membros(r->second);
  if (!ms) return false;
  auto membros = jsonExato::porNome(std::move(*ms));
  auto fin = membros.find("fin");
  return fin != membros.end() && jsonExato::texto(fin->second) == "receb";
}
}  // namespace

std::optional<std::string> juntarPagina(std::string_view inicio, std::string_view meu, std::string_view atual) {
  auto b = jsonExato::membros(inicio);
  auto m = jsonExato::membros(meu);
  auto c = jsonExato::membros(atual);
  if (!b || !m || !c) return std::nullopt;
  auto base = jsonExato::porNome(std::move(*b));
  auto mine = jsonExato::porNome(*m);

  // the stored record, each name once (its last value) in the place it first appears
  std::vector<Membro> r;
  for (const auto& x : *c) definir(r, x.nome, x.valor);
  for (const auto& [nome, valor] : base) {
    auto meuValor = mine.find(nome);
    if (meuValor == mine.end()) std::erase_if(r, [&](const Membro& x) { return x.nome == nome; });
    else if (!jsonExato::mesmoJSON(valor, meuValor->second)) definir(r, nome, meuValor->second);
  }
  for (const auto& x : *m)
    if (!base.contains(x.nome)) definir(r, x.nome, mine[x.nome]);
  return jsonExato::objeto(r);
}

Resultado<ResultadoPagina> aplicarMudancasDaPaginaComo(Banco& b, const std::vector<MudancaPagina>& edicoes,
                                                       int64_t salvoEm, const std::string& papel) {
  std::lock_guard s(sincTrava);
  std::vector<Mudanca> aplicar;
  std::vector<Mudanca> juntados;
  {
    std::lock_guard g(b.trava);
    if (auto r = bancoCarregar(b); !r) return std::unexpected(r.error());
    const bool recepcao = papel == "recepcao";
    const bool soReceitas = recepcao && soReceitasGuardado(b);
    for (const auto& e : edicoes) {
      if (!colecaoConhecida(e.k) || e.id.empty()) continue;  // aplicarMudancasDe would skip it too
      const Colecao& col = b.colecoes[e.k];
      auto it = col.find(e.id);
      const bool existe = it != col.end();
      const std::string guardado = existe ? it->second : "";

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
        if (existe && !jsonExato::mesmoJSON(guardado, e.v0)) {
          if (auto j = juntarPagina(e.v0, e.v, guardado)) valor = std::move(*j);
          if (!recepcao && !jsonExato::mesmoJSON(valor, e.v)) juntados.push_back({e.k, e.id, valor});
        }
      }
      if (recepcao) {
        auto filtrado = gancho::registroDaRecepcao
                            ? gancho::registroDaRecepcao(e.k, valor, guardado, existe, soReceitas)
                            : std::nullopt;
        if (!filtrado) continue;  // the reception may not change this record
        valor = std::move(*filtrado);
        std::string vista;
        if (!jsonExato::vazioOuNulo(valor) && gancho::registroParaRecepcao)
          vista = gancho::registroParaRecepcao(e.k, valor, soReceitas).value_or("");
        bool vistaVazia = jsonExato::vazioOuNulo(vista), enviadoVazio = jsonExato::vazioOuNulo(e.v);
        if (vistaVazia != enviadoVazio || (!vistaVazia && !jsonExato::mesmoJSON(vista, e.v)))
          juntados.push_back({e.k, e.id, vista});
      }
      if (e.k == "acessos" && existe && !jsonExato::vazioOuNulo(valor)) {
        valor = acessoJuntar(guardado, valor);
        if (!jsonExato::mesmoJSON(valor, e.v)) juntados.push_back({e.k, e.id, valor});
      }
      aplicar.push_back({e.k, e.id, std::move(valor)});
    }
  }
  auto rev = aplicarMudancasLocaisTravadoDe(b, aplicar, salvoEm, "tavik");
  if (!rev) return std::unexpected(rev.error());
  return ResultadoPagina{*rev, std::move(juntados)};
}
