#include "base/hora_local.hpp"

#include <chrono>

namespace {
// The fields read as UTC, those out of range carried over as mktime does (month 12 is January of
// the next year, March 32 is April 1).
long long comoUtc(const std::tm& t) {
  using namespace std::chrono;
  sys_days dia = sys_days(year(1900 + t.tm_year) / January / 1 + months(t.tm_mon)) + days(t.tm_mday - 1);
  return dia.time_since_epoch().count() * 86400LL + t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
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
