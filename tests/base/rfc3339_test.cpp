// RFC 3339 times of the state files: written in whole seconds, read in any offset.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "base/relogio.hpp"
#include "tests/apoio/ambiente.hpp"

using namespace std::chrono;

TEST(RFC3339, EscreveUTCELocalComDeslocamento) {
  // The 870 milliseconds are there to be cut: the text must end in 09 seconds, not be rounded up
  // to 10.
  auto t = sys_days(year(2026) / 3 / 5) + hours(10) + minutes(4) + seconds(9) + milliseconds(870);
  auto i = time_point_cast<system_clock::duration>(t);
  EXPECT_EQ(textoRFC3339(i, true), "2026-03-05T10:04:09Z");
  // Setting TZ is not enough on its own; tzset makes the C library take up the new zone before the
  // local text is written.
  apoio::Variaveis ambiente{{"TZ", "America/Sao_Paulo"}};
  ::tzset();
  EXPECT_EQ(textoRFC3339(i, false), "2026-03-05T07:04:09-03:00");
}

TEST(RFC3339, LeQualquerDeslocamentoERecusaOQueNaoE) {
  auto base = time_point_cast<system_clock::duration>(sys_days(year(2026) / 3 / 5) + hours(10));
  struct {
    const char* texto;
    std::optional<system_clock::duration> depois;  // after base; nothing: refused
  } casos[] = {
      {"2026-03-05T10:00:00Z", system_clock::duration(0)},
      {"2026-03-05T07:00:00-03:00", system_clock::duration(0)},
      {"2026-03-05t12:30:00+02:30", system_clock::duration(0)},
      {"2026-03-05T10:00:01.5Z", duration_cast<system_clock::duration>(milliseconds(1500))},
      {"2026-02-30T10:00:00Z", std::nullopt},
      {"2026-03-05 10:00:00Z", std::nullopt},
      {"2026-03-05T10:00:00", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : casos) {
    auto r = lerRFC3339(c.texto);
    // Must hold before the value is used. "12:30:00+02:30" is 10:00 UTC, so its distance from base
    // is 0, and the lowercase "t" is accepted.
    ASSERT_EQ(r.has_value(), c.depois.has_value()) << c.texto;
    if (r) {
      EXPECT_EQ(*r - base, *c.depois) << c.texto;
    }
  }
  // Cut to whole seconds first, because the text carries no fraction and the round trip would
  // otherwise not give back the same instant.
  auto agora = time_point_cast<seconds>(system_clock::now());
  EXPECT_EQ(lerRFC3339(textoRFC3339(agora, false)), agora);
}

// The offset is the zone's at that instant: summer time, half hours and both signs.
TEST(RFC3339, DeslocamentoDaZonaNaqueleInstante) {
  struct {
    const char* zona;
    // Given in UTC. In the last row 02:00 less 3h30 is 22:30 of the day before, so the date and
    // even the year change along with the hour.
    sys_seconds instante;
    const char* texto;
  } casos[] = {
      {"Europe/Lisbon", sys_days(year(2026) / 7 / 1) + hours(12), "2026-07-01T13:00:00+01:00"},
      {"Europe/Lisbon", sys_days(year(2026) / 1 / 1) + hours(12), "2026-01-01T12:00:00+00:00"},
      {"Asia/Kolkata", sys_days(year(2026) / 1 / 1) + hours(12), "2026-01-01T17:30:00+05:30"},
      {"America/St_Johns", sys_days(year(2026) / 7 / 1) + hours(12), "2026-07-01T09:30:00-02:30"},
      {"America/St_Johns", sys_days(year(2026) / 1 / 1) + hours(2), "2025-12-31T22:30:00-03:30"},
  };
  for (auto& c : casos) {
    {
      // The inner block ends ambiente before the outer tzset, so that call reads the TZ its
      // destructor leaves behind.
      apoio::Variaveis ambiente{{"TZ", c.zona}};
      ::tzset();
      EXPECT_EQ(textoRFC3339(time_point_cast<system_clock::duration>(c.instante), false), c.texto) << c.zona;
    }
    ::tzset();
  }
}
