// The lock-order check: a lock taken under one of equal or higher rank aborts at once, naming
// both; locks in rising rank, or taken again after release, pass.
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "base/trava_ordenada.hpp"

namespace {
// checked whatever the build: the program's own locks are checked in debug and sanitizer builds
using Conferida = TravaPosta<std::mutex, true>;
using ConferidaCompartilhada = TravaPosta<std::shared_mutex, true>;

struct Caso {
  int primeira, segunda;
  bool aborta;
};

TEST(TravaOrdenada, SegundaTravaSoEmPostoMaior) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Caso casos[] = {
      {posto::modulo, posto::sinc, false},
      {posto::sinc, posto::dados, false},
      {posto::sinc, posto::modulo, true},
      {posto::dados, posto::dados, true},  // bancoTrava and the backup-state lock: never both
      {posto::folha, posto::arquivo, true},
  };
  for (const auto& c : casos) {
    auto tomarAsDuas = [&] {
      Conferida a(c.primeira, "primeira"), b(c.segunda, "segunda");
      std::lock_guard ga(a);
      std::lock_guard gb(b);
    };
    if (c.aborta) {
      EXPECT_DEATH(tomarAsDuas(), "ordem de travas: segunda \\(posto " + std::to_string(c.segunda) +
                                      "\\) tomada com primeira \\(posto " + std::to_string(c.primeira) + "\\)")
          << c.primeira << " -> " << c.segunda;
    } else {
      tomarAsDuas();
    }
  }
}

TEST(TravaOrdenada, SoltarDevolveOPosto) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Conferida sinc(posto::sinc, "sinc"), modulo(posto::modulo, "modulo");
  ConferidaCompartilhada pasta(posto::arquivo, "pasta");
  {
    std::lock_guard g(sinc);
  }
  // after the release the lower rank may be taken, and the shared side counts like the other
  std::lock_guard gm(modulo);
  {
    std::shared_lock gp(pasta);
    std::lock_guard gs(sinc);
  }
  EXPECT_DEATH(
      {
        std::lock_guard gs(sinc);
        std::shared_lock gp(pasta);
      },
      "ordem de travas: pasta .* tomada com sinc");
}
}  // namespace
