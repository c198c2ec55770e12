// The Windows path helpers, on both systems (a "_windows_test" file would be left out of this one).
#include "imaging/caminho_windows.hpp"

#include <gtest/gtest.h>

// Runs the path helpers over tables of literal paths: trimming, cleaning, joining, splitting, and
// telling the forms of a path apart. The paths need not exist, so drive letters, shares and POSIX
// paths are covered on either system. The table loops print the input of the case that failed.
TEST(CaminhoWindows, Aparar) {
  struct Caso {
    const char* entrada;
    const char* esperado;
  } casos[] = {
      {"  \"C:\\NanoPix\\x\"  ", "C:\\NanoPix\\x"},
      {"\" C:\\a \"", "C:\\a"},
      {"\"\"", ""},
      {"   ", ""},
      {"C:\\a\"", "C:\\a"},
  };
  for (const auto& c : casos) EXPECT_EQ(winAparar(c.entrada), c.esperado) << c.entrada;
}

// Parent and last part are asked of the uncleaned path, yet expected in clean form: "a\..\..\b"
// gives ".." and "b". A root is its own parent and its own last part. A ".." at a root goes
// nowhere, while a relative path keeps the ".." it can't resolve.
TEST(CaminhoWindows, LimparJuntarPaiUltimo) {
  struct Caso {
    const char* caminho;
    const char* limpo;
    const char* pai;
    const char* ultimo;
  } casos[] = {
      {"C:/NanoPix//PatientData/", "C:\\NanoPix\\PatientData", "C:\\NanoPix", "PatientData"},
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c", "C:\\a", "c"},
      {"C:\\..\\..\\x", "C:\\x", "C:\\", "x"},
      {"C:\\", "C:\\", "C:\\", "C:\\"},
      {"\\\\srv\\share\\PatientData", "\\\\srv\\share\\PatientData", "\\\\srv\\share\\", "PatientData"},
      {"/home/u//dados/./x/", "/home/u/dados/x", "/home/u/dados", "x"},
      {"/", "/", "/", "/"},
      {"nome.db3", "nome.db3", ".", "nome.db3"},
      {"a\\..\\..\\b", "..\\b", "..", "b"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(winLimpar(c.caminho), c.limpo) << c.caminho;
    EXPECT_EQ(winPai(c.caminho), c.pai) << c.caminho;
    EXPECT_EQ(winUltimo(c.caminho), c.ultimo) << c.caminho;
  }
  EXPECT_EQ(winJuntar("C:\\Program Files", "NanoPix"), "C:\\Program Files\\NanoPix");
  EXPECT_EQ(winJuntar("C:\\", "PatientData"), "C:\\PatientData");
  EXPECT_EQ(winJuntar("/srv/dados/", "database"), "/srv/dados/database");
  EXPECT_EQ(winJuntar("C:\\a", ""), "C:\\a");
}

// "C:x" is not absolute, since it depends on the current folder of drive C. "IMG:\1" has the colon
// and backslash but no single drive letter, so the two tests must disagree on it.
TEST(CaminhoWindows, TestesDeForma) {
  struct Caso {
    const char* caminho;
    bool absoluto, doisPontosBarra, posix;
  } casos[] = {
      {"C:\\x", true, true, false}, {"c:/x", true, false, false}, {"C:x", false, false, false},
      {"\\\\srv\\s", true, false, false}, {"/x", true, false, true}, {"x\\y", false, false, false},
      {"IMG:\\1", false, true, false}, {"", false, false, false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(winAbsoluto(c.caminho), c.absoluto) << c.caminho;
    EXPECT_EQ(winTemDoisPontosBarra(c.caminho), c.doisPontosBarra) << c.caminho;
    EXPECT_EQ(ehPosix(c.caminho), c.posix) << c.caminho;
  }
  EXPECT_TRUE(winIguais("NANOPIX.db3", "nanopix.DB3"));
  EXPECT_FALSE(winIguais("NanoPix.db3", "NanoPix.db"));
}
