// RFC 3339 times of the state files: written in whole seconds, read in any offset.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "base/relogio.hpp"
#include "tests/apoio/ambiente.hpp"

using namespace std::chrono;

TEST(RFC3339, EscreveUTCELocalComDeslocamento) {
  // The 870 ms show that the fraction is cut, not rounded: the text says :09, not :10.
  auto t = sys_days(year(2026) / 3 / 5) + hours(10) + minutes(4) + seconds(9) + milliseconds(870);
  auto i = time_point_cast<system_clock::duration>(t);
  EXPECT_EQ(textoRFC3339(i, true), "2026-03-05T10:04:09Z");
  // The C library keeps the zone it last loaded, so tzset must follow the change of TZ.
  apoio::Variaveis ambiente{{"TZ", "America/Sao_Paulo"}};
  ::tzset();
  EXPECT_EQ(textoRFC3339(i, false), "2026-03-05T07:04:09-03:00");
}

TEST(RFC3339, LeQualquerDeslocamentoERecusaOQueNaoE) {
  auto base = time_point_cast<system_clock::duration>(sys_days(year(2026) / 3 / 5) + hours(10));
  struct {
    const char* texto;
    // 07:00 at -03:00 and 12:30 at +02:30 are both 10:00 UTC, hence zero. A lowercase "t" is
    // accepted and a fraction is kept, but a missing offset is refused.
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
    // An assertion that stops the test, because *c.depois below needs a value.
    ASSERT_EQ(r.has_value(), c.depois.has_value()) << c.texto;
    if (r) {
      EXPECT_EQ(*r - base, *c.depois) << c.texto;
    }
  }
  // Cut to whole seconds, since the written text has no fraction and the round trip would
  // otherwise differ.
  auto agora = time_point_cast<seconds>(system_clock::now());
  EXPECT_EQ(lerRFC3339(textoRFC3339(agora, false)), agora);
}
