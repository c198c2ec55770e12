// The system's version text that reports and sign-ins send.
#include "plataforma/versao.hpp"

#include <gtest/gtest.h>

TEST(Versao, NomeDoSistemaSemLinhasNemEspacosSobrando) {
  std::string v = versaoWindows();
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.find('\n'), std::string::npos);
  EXPECT_NE(v.front(), ' ');
  EXPECT_NE(v.back(), ' ');
#ifdef _WIN32
  EXPECT_TRUE(v.starts_with("Windows") || v.starts_with("Microsoft Windows")) << v;
#endif
}
