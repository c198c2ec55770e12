/*
 * Feeds TAVIK_AGORA one valid time and five it must refuse (impossible dates, a space for the "T",
 * empty, hour 24), checking when agora() returns the fixed time.
 */
#include "shell/relogio.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Agora, TAVIK_AGORA) {
  struct {
    const char* valor;
    bool fixo;
  } casos[] = {{"2026-03-05T07:30", true}, {"2026-13-05T07:30", false}, {"2026-02-30T07:30", false},
               {"2026-03-05 07:30", false}, {"", false},               {"2026-03-05T24:00", false}};
  for (auto& c : casos) {
    ::setenv("TAVIK_AGORA", c.valor, 1);
    DataHora d = agora();
    bool eh = d.ano == 2026 && d.mes == 3 && d.dia == 5 && d.hora == 7 && d.minuto == 30;
    EXPECT_EQ(eh, c.fixo) << c.valor;
  }
  ::unsetenv("TAVIK_AGORA");
}
