#pragma once
// A local date and time as an instant, in the zone the program reads: TZ on Linux; on Windows the
// system's zone, which Wine takes from TZ, while the C library's mktime would read TZ in a format
// of its own.
#include <chrono>
#include <ctime>

namespace apoio {

inline std::chrono::system_clock::time_point instanteLocal(std::tm tm) {
  tm.tm_isdst = 0;
  std::time_t comoUtc = timegm(&tm), t = comoUtc;
  // the offset at the instant found, twice: the second settles a first guess across a change of offset
  for (int i = 0; i < 2; ++i) {
    std::tm l{};
    localtime_r(&t, &l);
    t = comoUtc - (timegm(&l) - t);
  }
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace apoio
