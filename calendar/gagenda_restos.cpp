// The old calendars: a calendar the program made and no longer uses leaves Google with the access
// that made it, or with the same Google account's newer access on this computer.
#include <optional>
#include <vector>

#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "calendar/gagenda_config.hpp"
#include "calendar/gagenda_google.hpp"
#include "calendar/gagenda_passada.hpp"

namespace {
using namespace std::chrono_literals;

enum class Destino { apagar, esquecer, manter };

// What a leftover of a professional who went to the vendor's service becomes.
Destino doMigrado(const gaResto& x, const gaCfg& cfg) {
  gaCfgProf e;
  if (auto it = cfg.porProf.find(x.prof); it != cfg.porProf.end()) e = it->second;
  auto quando = lerRFC3339(x.migrou);
  bool velho = !quando || relogio::agoraSistema() - *quando > std::chrono::hours(24 * 30);
  if (e.comp != "servico" || (e.calOk && e.cal == x.cal) || velho) return Destino::esquecer;
  if (!e.calOk || e.cal.empty()) return Destino::manter;
  logar("google agenda: o serviço do Tavik criou outro calendário; o antigo sai do Google com o acesso deste "
        "computador");
  return Destino::apagar;
}

// Deletes the calendar with the tokens in turn: esquecer when done or hopeless, manter to retry.
Destino apagar(std::stop_token ctx, const gaResto& x, const gaConfig& cfg) {
  std::vector<std::string> tokens;
  if (!x.token.empty()) tokens.push_back(x.token);
  if (auto b = cfg.profs.find(x.prof); b != cfg.profs.end() && !b->second.token.empty() &&
                                       b->second.token != x.token && !x.email.empty() &&
                                       iguaisSemCaixa(x.email, b->second.email))
    tokens.push_back(b->second.token);
  bool repetir = false;
  for (const std::string& t : tokens) {
    for (int tentativa = 0; tentativa < 2; ++tentativa) {
      auto a = gaAcesso(ctx, t);
      if (!a && gaRecusouAcesso(a.error())) break;
      Resultado<void> r = a ? gaApagarCalendario(ctx, *a, x.cal) : Resultado<void>(std::unexpected(a.error()));
      if (r || gaFaltaPermissao(r.error())) return Destino::esquecer;
      if (r.error().status != 401) return Destino::manter;
      if (tentativa == 1) repetir = true;
    }
  }
  if (repetir) return Destino::manter;
  logar("google agenda: o Google não aceita mais o acesso do calendário antigo; ele fica no Google");
  return Destino::esquecer;
}
}  // namespace

bool gaPassadaRestos(std::stop_token ctx, uint64_t geracao, const std::string& pasta, const gaConfig& cfg) {
  bool esperar = false;
  std::optional<gaCfg> sinc;
  for (const gaResto& x : cfg.restos) {
    if (gaGeracao.load() != geracao) return esperar;
    Destino d = Destino::apagar;
    if (!x.migrou.empty()) {
      if (!sinc) sinc = gaLerCfg();
      d = doMigrado(x, *sinc);
    }
    if (d == Destino::manter) continue;  // the service has not confirmed its calendar yet
    if (d == Destino::apagar && apagar(ctx, x, cfg) == Destino::manter) {
      esperar = true;
      continue;
    }
    if (gaGeracao.load() != geracao) return esperar;
    auto r = gaMudar(pasta, [&](gaConfig& c) {
      auto it = std::ranges::find_if(c.restos, [&](const gaResto& y) { return y.cal == x.cal && y.tokenCif == x.tokenCif; });
      if (it == c.restos.end()) return false;
      c.restos.erase(it);
      return true;
    });
    if (!r) {
      logar("google agenda: gravar o calendário antigo apagado: {}", r.error().msg);
      esperar = true;
    }
  }
  return esperar;
}
