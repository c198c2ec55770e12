/*
 * Checks how the clock module reads text: agora takes its time from TAVIK_AGORA when that holds a
 * real date and minute, and lerDuracao turns "1h30m" into 90 minutes or refuses the text.
 */
#include "base/relogio.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/apoio/ambiente.hpp"

TEST(Agora, TAVIK_AGORA) {
  struct {
    const char* valor;
    bool fixo;
  } casos[] = {{"2026-03-05T07:30", true}, {"2026-13-05T07:30", false}, {"2026-02-30T07:30", false},
               {"2026-03-05 07:30", false}, {"", false},               {"2026-03-05T24:00", false}};
  apoio::Variaveis ambiente;
  for (auto& c : casos) {
    ambiente.definir("TAVIK_AGORA", c.valor);
    DataHora d = agora();
    // A refused value shows only as some other time than this one.
    bool eh = d.ano == 2026 && d.mes == 3 && d.dia == 5 && d.hora == 7 && d.minuto == 30;
    EXPECT_EQ(eh, c.fixo) << c.valor;
  }
}

TEST(Duracao, NumerosComUnidades) {
  using namespace std::chrono;
  struct {
    const char* texto;
    // Empty means refused. "99999999999h" is about 3.6e23 nanoseconds, far beyond 64 bits, so it
    // must be refused and not wrap.
    std::optional<nanoseconds> d;
  } casos[] = {
      {"30m", minutes(30)},   {"1h30m", minutes(90)},     {"1.5h", minutes(90)},
      {"300ms", milliseconds(300)}, {"2us", microseconds(2)}, {"2\u00b5s", microseconds(2)},
      {".5s", milliseconds(500)}, {"1.s", seconds(1)},   {"-2m", minutes(-2)},
      {"0", nanoseconds(0)},  {"1h0m0s", hours(1)},      {"", std::nullopt},
      {"5", std::nullopt},    {"5 m", std::nullopt},     {"5d", std::nullopt},
      {".s", std::nullopt},   {"m", std::nullopt},       {"99999999999h", std::nullopt},
  };
  for (auto& c : casos) EXPECT_EQ(lerDuracao(c.texto), c.d) << c.texto;
}
