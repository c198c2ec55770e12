// The dictation engine's settings from the environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dictation/voz_ambiente.hpp"

namespace {
using namespace std::chrono_literals;

// Sets the variable for the scope; unset after.
struct Variavel {
  const char* nome;
  Variavel(const char* n, const char* v) : nome(n) {
    // setenv needs a real string, so a null value stands for "variable absent" and takes the unset
    // branch. That lets the tables below list the missing variable as one more case.
    if (v)
      ::setenv(n, v, 1);
    else
      ::unsetenv(n);
  }
  ~Variavel() { ::unsetenv(nome); }
};

TEST(VozAmbiente, DuracaoComoEmGo) {
  // The fallback of 7s is not the expected value of any accepted text in the table, so a result of
  // 7s can only mean that the text was refused.
  const std::chrono::nanoseconds padrao = 7s;
  struct Caso {
    const char* valor;
    std::chrono::nanoseconds esperado;
  } casos[] = {
      {"180s", 180s}, {"1m30s", 90s}, {"1.5h", 5400s}, {"3µs", 3us}, {"3us", 3us}, {".5s", 500ms},
      {"250ms", 250ms}, {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns}, {"+2s", 2s},
      {"-1s", padrao},  // below one nanosecond
      {"0", padrao},    {"10", padrao}, {"xs", padrao}, {"", padrao}, {"1x", padrao}, {"1s2", padrao},
      {".s", padrao},   {nullptr, padrao},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valor ? c.valor : "(sem variável)");
    Variavel v("TAVIK_VOZ_TESTE_DURACAO", c.valor);
    EXPECT_EQ(vozDuracaoEnv("TAVIK_VOZ_TESTE_DURACAO", padrao), c.esperado);
  }
}

TEST(VozAmbiente, LimiteEThreads) {
  // A negative limit passes through as it is, while text that is not wholly a number, such as
  // "12mb", gives 1500.
  for (auto [valor, mb] : std::initializer_list<std::pair<const char*, long long>>{
           {nullptr, 1500}, {"800", 800}, {"-5", -5}, {"x", 1500}, {"12mb", 1500}, {"", 1500}}) {
    Variavel v("TAVIK_VOZ_LIVRE_MB", valor);
    EXPECT_EQ(vozNatLimiteMB(), mb) << (valor ? valor : "(sem variável)");
  }
  // The machine's own count is read first, with the variable unset, since "0", "-2" and "dois"
  // must all fall back to it.
  int proprio = [] {
    Variavel v("TAVIK_VOZ_NUCLEOS", nullptr);
    return vozNatThreads();
  }();
  EXPECT_GE(proprio, 1);
  for (auto [valor, n] : std::initializer_list<std::pair<const char*, int>>{
           {"3", 3}, {"1", 1}, {"0", proprio}, {"-2", proprio}, {"dois", proprio}}) {
    Variavel v("TAVIK_VOZ_NUCLEOS", valor);
    EXPECT_EQ(vozNatThreads(), n) << valor;
  }
}
}  // namespace
