/*
 * Asks Google when the primary calendar is busy and turns the answer into sorted pairs of
 * wall-clock minute texts. gaFreeBusy sends the query through gaAPI and hands the body to
 * gaLerFreeBusy, which can still fail although the HTTP status was a success. The caller's
 * conversion function decides the zone, and the fixed width of the texts makes comparing them as
 * strings follow the clock.
 */
#include "calendar/gagenda_freebusy.hpp"

#include <algorithm>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/log.hpp"

namespace {
using nlohmann::json;
using namespace std::chrono;

constexpr size_t maxIntervalos = 2000;

std::string texto(const json& j, const char* k) {
  std::string v;
  membroTolerante(j, k, v);
  return v;
}

// Seconds are dropped, not rounded: 09:30:59 gives 09:30.
std::string textoMinuto(const DataHora& h) {
  return gaTextoDia(year{h.ano} / h.mes / h.dia) + fmt::format("T{:02}:{:02}", h.hora, h.minuto);
}

// The wall-clock time h plus d, read as a calendar without clock changes.
std::string minutoMais(const DataHora& h, nanoseconds d) {
  local_seconds t = local_days{year{h.ano} / h.mes / h.dia} + hours{h.hora} + minutes{h.minuto};
  auto novo = floor<minutes>(t + duration_cast<seconds>(d));
  auto dia = floor<days>(novo);
  year_month_day ymd{dia};
  hh_mm_ss hms{novo - dia};
  return gaTextoDia(ymd) +
         fmt::format("T{:02}:{:02}", hms.hours().count(), hms.minutes().count());
}

}  // namespace

std::string gaTextoDia(year_month_day d) {
  return fmt::format("{:04}-{:02}-{:02}", int(d.year()), unsigned(d.month()), unsigned(d.day()));
}

Resultado<std::vector<gaIntervalo>> gaLerFreeBusy(const std::string& corpo, const gaParaLocal& local) {
  auto v = jsonDecodificar(corpo);
  if (!v || !v->is_object()) return std::unexpected(Erro{"resposta do Google ilegível nos horários ocupados"});
  const json* prim = nullptr;
  if (auto c = v->find("calendars"); c != v->end() && c->is_object())
    if (auto p = c->find("primary"); p != c->end() && p->is_object()) prim = &*p;
  bool falhou = prim == nullptr;
  std::string motivo = "sem o calendário principal";
  if (prim)
    if (auto e = prim->find("errors"); e != prim->end() && e->is_array() && !e->empty()) {
      // Google reports a calendar it could not read inside a successful answer; the first reason
      // stands for all.
      falhou = true;
      motivo = texto((*e)[0], "reason");
    }
  if (falhou) {
    logar("google agenda: ocupados: {}", motivo);
    // Shaped like an HTTP refusal so callers can handle it as one; with status 200, gaEsperar
    // answers false.
    return std::unexpected(gaErroDeHTTP(200, motivo));
  }
  std::vector<gaIntervalo> ivs;
  if (auto b = prim->find("busy"); b != prim->end() && b->is_array())
    for (const auto& item : *b) {
      // Counts accepted intervals in the order of the answer, before sorting.
      if (ivs.size() >= maxIntervalos) break;
      auto de = lerRFC3339(texto(item, "start")), ate = lerRFC3339(texto(item, "end"));
      // One unreadable or empty interval is skipped without losing the others.
      if (!de || !ate || *ate <= *de) continue;
      DataHora hDe = local(*de);
      std::string inicio = textoMinuto(hDe), fim = textoMinuto(local(*ate));
      // a clock change back, or an interval inside one clock minute
      if (fim <= inicio) fim = minutoMais(hDe, *ate - *de);
      ivs.push_back({std::move(inicio), std::move(fim)});
    }
  std::stable_sort(ivs.begin(), ivs.end(), [](const gaIntervalo& a, const gaIntervalo& b) { return a[0] < b[0]; });
  return ivs;
}

Resultado<std::vector<gaIntervalo>> gaFreeBusy(std::stop_token ctx, const std::string& acesso,
                                               relogio::Instante de, relogio::Instante ate, const gaGoogle& g,
                                               const gaParaLocal& local) {
  json corpo = {{"timeMin", textoRFC3339(de, true)},
                {"timeMax", textoRFC3339(ate, true)},
                {"items", json::array({{{"id", "primary"}}})}};
  auto r = gaAPI(ctx, acesso, "POST", "/freeBusy", corpo, g);
  if (!r) return std::unexpected(r.error());
  return gaLerFreeBusy(*r, local);
}

