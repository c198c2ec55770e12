// A sold build talks only to the service address it was built with.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud/nuvem.hpp"

TEST(VendaNuvem, IgnoraTAVIK_NUVEM) {
  ::setenv("TAVIK_NUVEM", "http://127.0.0.1:9", 1);
  std::string padrao = TAVIK_NUVEM_PADRAO;
  while (!padrao.empty() && padrao.back() == '/') padrao.pop_back();
  EXPECT_EQ(nuvemServidor(), padrao);
}
