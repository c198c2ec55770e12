// A sold build talks only to the service address it was built with.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud/nuvem.hpp"
#include "tests/apoio/ambiente.hpp"

TEST(VendaNuvem, IgnoraTAVIK_NUVEM) {
  apoio::Variaveis ambiente{{"TAVIK_NUVEM", "http://127.0.0.1:9"}};
  std::string padrao = TAVIK_NUVEM_PADRAO;
  while (!padrao.empty() && padrao.back() == '/') padrao.pop_back();
  EXPECT_EQ(nuvemServidor(), padrao);
}
