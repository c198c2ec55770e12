/*
 * Settles the answer from the edition and c.jaUsava() when it can, then from a one-entry cache,
 * and last by asking the service. cacheTrava guards that entry and is released during the request,
 * so a slow answer does not block other callers.
 */
#include "whatsapp/whatsapp_liberado.hpp"

#include "base/config.hpp"
#include "base/relogio.hpp"
#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"

namespace {
using namespace std::chrono_literals;

struct Cache {
  std::string token;
  bool liberado = false;
  relogio::Instante em{};
};
TravaOrdenada cacheTrava{posto::folha, "waLiberadoCache"};
Cache cache;
}  // namespace

bool waLiberado(std::chrono::milliseconds tempo, const waConfig& c) {
  std::string ed = edicao.empty() ? envOu("TAVIK_EDICAO_TESTE", "") : std::string(edicao);
  if (ed != "venda" || c.jaUsava()) return true;
  std::string token = contaTokenAgora();
  if (token.empty()) return false;
  {
    std::lock_guard g(cacheTrava);
    if (cache.token == token && relogio::agoraSistema() - cache.em < 1h) return cache.liberado;
  }
  json r;
  auto e = nuvemAPIGrande("GET", "/api/whatsapp/gancho", token, std::nullopt, tempo, &r, 4u << 20);
  // A malformed answer counts as a failed one.
  bool ok = e && r.is_object() && r.contains("liberado") && r["liberado"].is_boolean();
  bool liberado = ok && r["liberado"].get<bool>();
  std::lock_guard g(cacheTrava);
  if (ok) {
    cache = {token, liberado, relogio::agoraSistema()};
    return liberado;
  }
  // asked again in 5 minutes; until then the last answer for this account stands
  if (cache.token != token) cache = {token, false, {}};
  // Back-dated by 55 minutes, so the one-hour test above fails again after 5.
  cache.em = relogio::agoraSistema() - 55min;
  return cache.liberado;
}

