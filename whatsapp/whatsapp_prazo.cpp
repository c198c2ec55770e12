/*
 * Converts clock times to whole minutes and back, and sorts failed sends by whether to wait, doubt
 * or give up. The local time is counted as if it were UTC, so differences follow the clock on the
 * wall and ignore any change of offset.
 */
#include "whatsapp/whatsapp_prazo.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {
namespace ch = std::chrono;

std::optional<long long> minutos(int a, int m, int d, int h, int mi) {
  ch::year_month_day dia{ch::year{a}, ch::month{unsigned(m)}, ch::day{unsigned(d)}};
  if (!dia.ok() || h < 0 || h > 23 || mi < 0 || mi > 59) return std::nullopt;
  return ch::sys_days{dia}.time_since_epoch().count() * 1440LL + h * 60 + mi;
}
}  // namespace

std::optional<long long> waMinutos(std::string_view t) {
  // Exactly 16 characters: a time with seconds or a zone is refused.
  if (t.size() != 16 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15})
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  auto n = [&](size_t i, size_t k) {
    int v = 0;
    for (size_t j = i; j < i + k; ++j) v = v * 10 + (t[j] - '0');
    return v;
  };
  return minutos(n(0, 4), n(5, 2), n(8, 2), n(11, 2), n(14, 2));
}

// An impossible date gives 0, the same as 1970-01-01T00:00.
long long waMinutos(const DataHora& d) { return minutos(d.ano, d.mes, d.dia, d.hora, d.minuto).value_or(0); }

std::string waMinutoTexto(const DataHora& d) {
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d", d.ano, d.mes, d.dia, d.hora, d.minuto);
  return b;
}

std::string waMinutoTexto(long long minutos) {
  long long dias = minutos / 1440, resto = minutos % 1440;
  // Division truncates toward zero, so -1 gives day 0 and rest -1, corrected to day -1 and 1439:
  // 1969-12-31T23:59.
  if (resto < 0) resto += 1440, --dias;
  ch::year_month_day d{ch::sys_days{ch::days{dias}}};
  DataHora h;
  h.ano = int(d.year()), h.mes = int(unsigned(d.month())), h.dia = int(unsigned(d.day()));
  h.hora = int(resto / 60), h.minuto = int(resto % 60);
  return waMinutoTexto(h);
}

std::string waDiaTexto(const DataHora& d) { return waMinutoTexto(d).substr(0, 10); }

bool waLimitado(const Erro& e) {
  if (e.status == 429 || e.status >= 500) return true;
  // The codes count only with an HTTP status, that is, when an answer came.
  return e.status && (e.codigo == "4" || e.codigo == "80007" || e.codigo == "130429" || e.codigo == "131056");
}

bool waIncerto(const Erro& e) { return e.tipo == TipoErro::incerto && e.status == 0; }

bool waRecusaDefinitiva(const Erro& e) {
  if (e.tipo == TipoErro::entrada) return true;
  if (e.status < 400 || e.status > 499 || waLimitado(e)) return false;
  // a bad token, a blocked account or a slow Meta is the clinic's or Meta's state, not the message's
  if (e.status == 401 || e.status == 403 || e.status == 408) return false;
  return e.codigo != "190" && e.codigo != "368" && e.codigo != "131031";
}

void waEspera::limitado(long long agora) {
  // Successive limits give 1, 2, 4, 8, 16 and then 30 minutes, not 32.
  int m = passo_ ? std::min(passo_ * 2, 30) : 1;
  passo_ = m;
  ate_ = agora + m;
}
