// File names of sent documents, template values and filled template texts.
#include <gtest/gtest.h>

#include "base/texto.hpp"
#include "whatsapp/whatsapp_texto.hpp"

// Both slash kinds end a folder, even mixed, and a name with nothing left becomes documento.pdf.
// An ending .PDF counts in either case, while .jpg gets .pdf added. In the control-character case
// the letters h and i end the hex escapes, as neither is a hex digit.
TEST(NomeSeguro, Casos) {
  struct Caso {
    std::string entrada, esperado;
  } casos[] = {
      {"C:\\Users\\ana\\Receita: Maria.PDF", "Receita Maria.PDF"},
      {"/home/ana/docs/atestado.pdf", "atestado.pdf"},
      {"pasta/sub\\orcamento", "orcamento.pdf"},
      {"", "documento.pdf"},
      {".", "documento.pdf"},
      {"  ", "documento.pdf"},
      {"a*b?c\"d<e>f|g\x01h\x1fi.pdf", "abcdefghi.pdf"},
      {"  termo de consentimento  ", "termo de consentimento.pdf"},
      {"foto.jpg", "foto.jpg.pdf"},
  };
  for (const auto& c : casos) EXPECT_EQ(nomeSeguro(c.entrada), c.esperado) << c.entrada;
}

// The limit is 150 bytes with the extension, so 146 remain for the name.
TEST(NomeSeguro, LongoCortaNumaFronteiraDeCaractere) {
  // 145 ASCII bytes, then two-byte letters: byte 146 falls inside the "ç" at 145..146
  std::string nome = std::string(145, 'a') + "çãoção";
  std::string r = nomeSeguro(nome);
  EXPECT_EQ(r, std::string(145, 'a') + ".pdf");
  EXPECT_EQ(pontosDeCodigo(r), r.size()) << "only whole characters";
  // a cut that falls between characters keeps all of them
  std::string exato = nomeSeguro(std::string(144, 'b') + "ççç");
  // 144 letters plus one two-byte "ç" make exactly 146, so the first "ç" stays and the other two
  // go.
  EXPECT_EQ(exato, std::string(144, 'b') + "ç.pdf");
  EXPECT_LE(nomeSeguro(std::string(400, 'x')).size(), 150u);
  EXPECT_EQ(nomeSeguro(std::string(146, 'y') + ".pdf"), std::string(146, 'y') + ".pdf") << "150 bytes stay";
}

// A character without a mapping becomes one underscore whatever its byte length: "ñ" has two, "€"
// three, the emoji four, and a stray 0xff counts as one. Double quotes are dropped instead.
TEST(SemAcento, Casos) {
  struct Caso {
    std::string entrada, esperado;
  } casos[] = {
      {"áàâã éê í óôõ úü ç", "aaaa ee i ooo uu c"},
      {"ÁÀÂÃ ÉÊ Í ÓÔÕ Ú Ç", "AAAA EE I OOO U C"},
      {"Peña \"Orçamento\".pdf", "Pe_a Orcamento.pdf"},
      {"plain-ASCII_123 ~!", "plain-ASCII_123 ~!"},
      {"emoji 😀 e €", "emoji _ e _"},
      {std::string("byte\xff solto"), "byte_ solto"},
  };
  for (const auto& c : casos) EXPECT_EQ(semAcento(c.entrada), c.esperado) << c.entrada;
}

// Runs of blanks and line breaks shrink to one space, the ends are trimmed, and an empty result
// becomes "-".
TEST(WaParam, Casos) {
  EXPECT_EQ(waParam("  Maria\n\tda  Silva\r\n"), "Maria da Silva");
  EXPECT_EQ(waParam(""), "-");
  EXPECT_EQ(waParam(" \n\t "), "-");
  EXPECT_EQ(waParam(std::string(1000, 'a')), std::string(900, 'a'));
  // code points, not bytes: 1,000 two-byte letters keep 900 of them whole
  std::string acentos;
  for (int i = 0; i < 1000; ++i) acentos += "é";
  std::string r = waParam(acentos);
  EXPECT_EQ(pontosDeCodigo(r), 900u);
  EXPECT_EQ(r.size(), 1800u);
}

TEST(Montar, PreencheEmOrdemEDeixaOsQueFaltam) {
  EXPECT_EQ(montar("Olá, {{1}}! Segue {{2}}.", {"Ana", "o orçamento"}), "Olá, Ana! Segue o orçamento.");
  // Marks count from 1 and may repeat. With one value, {{2}} and {{3}} stay as written.
  EXPECT_EQ(montar("{{1}} e {{1}}, {{2}} e {{3}}", {"x"}), "x e x, {{2}} e {{3}}");
  EXPECT_EQ(montar("sem marcas", {"a", "b"}), "sem marcas");
  EXPECT_EQ(montar("{{10}} {{1}}", {"a"}), "{{10}} a") << "{{1}} is not a prefix of {{10}}";
}
