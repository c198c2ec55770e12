// The name helpers of the sensor programs over a table of names with accents, marks and symbols.
#include <gtest/gtest.h>

#include "imaging/ps_texto.hpp"

TEST(PsTexto, LimpaSeparaENormaliza) {
  struct Texto {
    std::string de;
    int n;
    std::string para;
  };
  // The limit counts characters, not bytes: "ção" is three characters in five bytes. With 7,
  // "abcdef " ends in a space, which is dropped too.
  for (Texto c : {Texto{"  Maria  José\t(filha) ", 80, "Maria José filha"}, Texto{"D'Ávila-Souza Jr.", 80, "D'Ávila-Souza Jr."},
                  Texto{"Ana/Bia#3", 80, "Ana Bia 3"}, Texto{"Joa\u0303o", 80, "Joa\u0303o"},
                  Texto{"abcdef ghi", 7, "abcdef"}, Texto{"ção💥ã", 3, "ção"}, Texto{"", 5, ""}})
    EXPECT_EQ(psTexto(c.de, c.n), c.para) << c.de;

  using Par = std::pair<std::string, std::string>;
  EXPECT_EQ(psSepararNome("Ana  Maria\tSilva"), (Par{"Ana", "Maria Silva"}));
  // A single word has no first name to give, so it goes whole into the second part, outer spaces
  // included.
  EXPECT_EQ(psSepararNome(" Ana "), (Par{"", " Ana "}));
  EXPECT_EQ(psSepararNome(""), (Par{"", ""}));

  struct Norma {
    std::string de, para;
  };
  // Apostrophes vanish and join the word, while hyphens and commas split it. A separate combining
  // tilde also splits: "joa o".
  for (Norma c : {Norma{"JOÃO D'ÁVILA", "joao davila"}, Norma{"joão d’ávila", "joao davila"},
                  Norma{"Çäñÿ  Ýü", "cany yu"}, Norma{"Ana-Maria, 2ª", "ana maria 2ª"}, Norma{"O`Neil´s", "oneils"},
                  Norma{"Joa\u0303o", "joa o"}, Norma{" - ", ""}})
    EXPECT_EQ(psNormNome(c.de), c.para) << c.de;
}
