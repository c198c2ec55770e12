// Replicas that receive the same concurrent changes in any order end alike: a seeded random test in
// the manner of CRDT fuzzers, which compares the replicas' outcomes rather than internals. A
// failing case is shrunk to the fewest edits that still fail, and printed with its seed. Where the
// merge's own rules make replicas differ, the comparison leaves that out and says why.
#include <gtest/gtest.h>

#include "tests/sync/apoio_juntar.hpp"

namespace {
using namespace apoio::juntar;

TEST(JuntarPropriedades, ReplicasConvergemEmQualquerOrdem) {
  std::lock_guard g(sincTrava);
  const unsigned base = 20261215;
  for (unsigned n = 0; n < 3000; ++n) {
    unsigned semente = base + n;
    Caso caso = sortear(semente);
    std::string f = falha(caso);
    if (!f.empty()) {
      Caso minimo = encolher(caso);
      FAIL() << caso.descrever(semente) << "\nmínimo: " << minimo.descrever(semente) << "\n" << falha(minimo);
    }
  }
  scEstado = {};
}
}  // namespace

// Items added to one id list on three computers, or one added, one edited and one removed: the
// same list on every order of arrival.
TEST(JuntarPropriedades, ListaDeIdsTemUmaOrdemEmQualquerChegada) {
  std::lock_guard g(sincTrava);
  const Caso casos[] = {
      {.mudancas = {{.computador = 0, .edicoes = {4}}, {.computador = 1, .edicoes = {4}}, {.computador = 2, .edicoes = {4}}}},
      {.mudancas = {{.computador = 0, .edicoes = {4}}, {.computador = 1, .edicoes = {6}}, {.computador = 2, .edicoes = {5}}}},
  };
  for (const auto& caso : casos) EXPECT_EQ(falha(caso), "") << caso.descrever(0);
  scEstado = {};
}
