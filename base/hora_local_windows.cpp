#include "base/hora_local.hpp"

namespace {
// The fields read as UTC, those out of range carried over as mktime does (month 12 is January of
// the next year, March 32 is April 1).
long long comoUtc(const std::tm& t) {
  long long ano = 1900LL + t.tm_year + t.tm_mon / 12, mes = t.tm_mon % 12;
  if (mes < 0) mes += 12, --ano;
  // days from 1970-01-01 to the first of the month, in the proleptic Gregorian calendar
  long long a = ano - (mes < 2), era = (a >= 0 ? a : a - 399) / 400, ae = a - era * 400;
  long long doAno = (153 * ((mes + 10) % 12) + 2) / 5, daEra = ae * 365 + ae / 4 - ae / 100 + doAno;
  long long dias = era * 146097 + daEra - 719468 + t.tm_mday - 1;
  return dias * 86400 + t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}
}  // namespace

std::time_t tempoLocal(std::tm* tm) {
  const long long u = comoUtc(*tm);
  // the offset at the instant found, twice: the second settles a first guess across a change of
  // offset
  std::time_t r = std::time_t(u);
  std::tm l{};
  for (int i = 0; i < 2; ++i) {
    if (!localtime_r(&r, &l)) return -1;
    r = std::time_t(u - (comoUtc(l) - r));
  }
  if (!localtime_r(&r, &l)) return -1;
  *tm = l;
  return r;
}
