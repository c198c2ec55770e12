#include "whatsapp/whatsapp_registro.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "base/falhas.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "data/dados.hpp"
#include "data/json_exato.hpp"
#include "data/mudancas.hpp"
#include "sync/local.hpp"
#include "sync/sinc_estado.hpp"

TravaOrdenada waRegTrava{posto::modulo, "waRegTrava"};

namespace {
// The record as compact JSON, each member that the change left equal in its stored bytes (the
// exact codec keeps number literals that a decoder would rewrite).
std::optional<std::string> escreverRegistro(const ojson& novo, const std::optional<std::string>& antes,
                                            const ojson& velho) {
  std::map<std::string, std::string> guardados;
  if (antes)
    if (auto m = jsonExato::membros(*antes)) guardados = jsonExato::porNome(std::move(*m));
  std::vector<jsonExato::Membro> membros;
  for (const auto& [nome, valor] : novo.items()) {
    auto g = guardados.find(nome);
    if (g != guardados.end() && velho.contains(nome) && velho[nome] == valor) {
      membros.push_back({nome, g->second});
      continue;
    }
    auto v = jsonExato::compactar(jsonCompacto(valor));
    if (!v) return std::nullopt;
    membros.push_back({nome, *v});
  }
  return jsonExato::objeto(membros);
}
}  // namespace

std::string waAgoraTxt() {
  DataHora d = agora();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", d.ano, d.mes, d.dia, d.hora, d.minuto, d.segundo);
}

bool waRegistrar(const std::string& id, const ojson& campos) {
  return waAlterarReg("wa", id, true, [&](ojson& r) {
    if (!r.contains("id") || r["id"].is_null()) {
      r["id"] = id;
      r["em"] = waAgoraTxt();
    }
    for (const auto& [k, v] : campos.items()) r[k] = v;
    return true;
  });
}

bool waAlterarReg(const std::string& k, const std::string& id, bool criar,
                  const std::function<bool(ojson&)>& mudar) {
  if (id.empty()) return false;
  std::lock_guard r(waRegTrava);
  std::lock_guard s(sincTrava);
  scCarregar();
  auto b = bancoAberto();
  std::optional<std::string> antes;
  {
    std::lock_guard g(b->trava);
    if (auto c = bancoCarregar(*b); !c) {
      logar("whatsapp: gravar {}: {}", k, c.error().msg);
      return false;
    }
    if (auto c = b->colecoes.find(k); c != b->colecoes.end())
      if (auto it = c->second.find(id); it != c->second.end()) antes = it->second;
  }
  if (!antes && !criar) return false;
  ojson velho = ojson::object();
  if (antes) {
    velho = ojson::parse(*antes, nullptr, false);
    if (!velho.is_object()) velho = ojson::object();
  }
  ojson novo = velho;
  if (!mudar(novo) || !novo.is_object()) return false;
  auto texto = escreverRegistro(novo, antes, velho);
  if (!texto) {
    logar("whatsapp: gravar {}: registro inválido", k);
    return false;
  }
  std::vector<Mudanca> m = {{k, id, *texto}};
  if (falhaInjetada("whatsapp-registro")) {
    logar("whatsapp: gravar {}: falha de teste", k);
    return false;
  }
  // the local entry records the sync intent before the data write, so a crash in between loses nothing
  if (auto rev = aplicarMudancasLocaisTravadoDe(*b, m, relogio::milis(), "tavik"); !rev) {
    logar("whatsapp: gravar {}: {}", k, rev.error().msg);
    return false;
  }
  return true;
}

bool waStMudar(ojson& r, std::string_view st, const std::string& erro) {
  static constexpr std::pair<std::string_view, int> postos[] = {
      {"enviada", 1}, {"entregue", 2}, {"lida", 3}, {"falhou", 4}};
  auto posto = [](std::string_view s) {
    for (const auto& [nome, n] : postos)
      if (s == nome) return n;
    return 0;
  };
  auto texto = [&](const char* k) {
    auto it = r.find(k);
    return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string atual = texto("st");
  if (st == "falhou") {
    // a failure the clinic cannot explain is still shown as one
    const std::string motivo = erro.empty() ? "a Meta não informou o motivo da falha" : erro;
    if (atual == st && texto("erro") == motivo) return false;
    r["st"] = st;
    r["erro"] = motivo;
    return true;
  }
  if (posto(st) <= posto(atual)) return false;
  r["st"] = st;
  return true;
}
