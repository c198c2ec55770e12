/*
 * Pins down how JSON text is checked, compacted, split into members or elements, decoded, quoted
 * and compared without number literals ever being recalculated. Most tests hand a text straight to
 * one function and compare the exact bytes that come back, or expect a false result for a refusal.
 * Others set two paths against each other: Python against compactar, texto against citar, and the
 * slices reported by escrever against writing each value alone. The tests share no state, so they
 * can run in any order.
 */
#include "data/json_exato.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/data/apoio_dados.hpp"

using namespace jsonExato;

TEST(JsonExato, CompactaMantendoLiteraisOrdemEBytes) {
  struct {
    std::string entrada, saida;
  } casos[] = {
      {" { \"b\" : 1.50 ,\n \"a\" : [ 1 , 2e+3 , -0.0 , 1E-2 ] } ", R"({"b":1.50,"a":[1,2e+3,-0.0,1E-2]})"},
      {R"({"a":1,"a":2})", R"({"a":1,"a":2})"},
      {R"("<b>&amp;")", R"("\u003cb\u003e\u0026amp;")"},
      {"\"linha\xE2\x80\xA8par\xE2\x80\xA9\"", R"("linha\u2028par\u2029")"},
      {R"("\u00e9\/\n\u003c")", R"("\u00e9\/\n\u003c")"},  // escapes stay as written
      {"\"a\xff" "b\xC3\"", R"("a\ufffdb\ufffd")"},         // bytes that are not UTF-8
      {"\"S\xC3\xA3o Jo\xC3\xA3o \xF0\x9F\x98\x80\"", "\"S\xC3\xA3o Jo\xC3\xA3o \xF0\x9F\x98\x80\""},
      {"[ ]", "[]"},
      {" { } ", "{}"},
      {"null", "null"},
      {"-12345678901234567890123", "-12345678901234567890123"},
  };
  for (auto& c : casos) EXPECT_EQ(compactar(c.entrada), c.saida) << c.entrada;
}

TEST(JsonExato, RecusaOQueNaoEhJSON) {
  const char* casos[] = {"",       "{",      "{\"a\"}",     "[1,]",      "01",        "1.",
                         "+1",     ".5",     "1e",          "tru",       "NaN",       "{} {}",
                         "\"\\q\"", "\"\\u12\"", "{'a':1}",   "[1 2]",     "{\"a\":1,}", "\"sem fim",
                         "{\"a\" 1}", "--1",  "\"\x01\"",    "[\"a\",]"};
  for (const char* c : casos) {
    // Both functions get the same texts so that their verdicts cannot drift apart. In {} {} each
    // half is valid, but only one value may fill the text.
    EXPECT_FALSE(compactar(c)) << c;
    EXPECT_FALSE(valido(c)) << c;
  }
}

TEST(JsonExato, ProfundidadeTemLimiteSemEstourarAPilha) {
  auto aninhado = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(valido(aninhado(profundidadeMaxima)));
  EXPECT_FALSE(valido(aninhado(profundidadeMaxima + 1)));
  // Being unclosed, this is refused at any limit; what matters is that the call returns instead of
  // running out of stack.
  EXPECT_FALSE(valido(std::string(5'000'000, '[')));
  EXPECT_FALSE(membros("{\"a\":" + std::string(2'000'000, '{')));
}

// Python reads the input and our compact form as the same value, number literals included.
TEST(JsonExato, PythonLeOMesmoValorComOsMesmosLiterais) {
  const std::string casos[] = {
      R"({"valor": 1.50, "lista": [0.1, 1e400, -0, 3.000], "z": {"y": null, "x": true}})",
      "{\"nome\": \"Jo\\u00e3o <Silva> & filhos\", \"obs\": \"linha\xE2\x80\xA8\"}",
      R"(["\ud83d\ude00", "\"aspas\"", "\\", "\t"])",
      R"({"a":1,"a":2})",
  };
  auto pasta = apoio::pastaTemporaria("json-exato");
  int i = 0;
  for (const auto& c : casos) {
    auto saida = compactar(c);
    ASSERT_TRUE(saida) << c;
    // The increment sits in the second name, so the pairs are a0 with b1, a1 with b2 and so on.
    std::string a = pasta + "/a" + std::to_string(i), b = pasta + "/b" + std::to_string(++i);
    apoio::escreverArquivo(a, c);
    apoio::escreverArquivo(b, *saida);
    // Python gets numbers as strings, so 1.50 and 1.5 would differ and 1e400 does not turn into
    // infinity. Its dictionaries keep the last of repeated names, so for the repeated a only the 2
    // is compared.
    const char* script =
        "import json,sys\n"
        "ler=lambda p: json.load(open(p,encoding='utf-8'),parse_float=str,parse_int=str,parse_constant=str)\n"
        "sys.exit(0 if ler(sys.argv[1])==ler(sys.argv[2]) else 1)";
    EXPECT_EQ(apoio::rodar({apoio::python3(), "-c", script, a, b}).status, 0) << c << " -> " << *saida;
  }
}

// Names come back decoded, while values stay JSON text in compact form, quotes and escapes
// included. Repeated names keep their own entries in input order, which is why the second a is at
// index 3.
TEST(JsonExato, MembrosDecodificaNomesEGuardaValoresCompactos) {
  auto ms = membros(R"( {"a\u0062": { "x" : 1.0 }, "c": "<", "a": null, "a": 2} )");
  ASSERT_TRUE(ms);
  ASSERT_EQ(ms->size(), 4u);
  EXPECT_EQ((*ms)[0].nome, "ab");
  EXPECT_EQ((*ms)[0].valor, R"({"x":1.0})");
  EXPECT_EQ((*ms)[1].valor, R"("\u003c")");
  EXPECT_EQ((*ms)[3].nome, "a");
  EXPECT_FALSE(membros("[1]"));
  EXPECT_FALSE(membros("null"));
  EXPECT_FALSE(membros(R"({"a":1} x)"));

  auto es = elementos(R"([ 1.10, {"a" : [ ]}, "t" ])");
  ASSERT_TRUE(es);
  EXPECT_EQ(*es, (std::vector<std::string>{"1.10", R"({"a":[]})", R"("t")"}));
}

// Values a store keeps: the same compact texts, without the room they grew into while written.
TEST(JsonExato, MembrosJustosSemSobra) {
  std::string obj = "{";
  // Doubled braces are fmt's way of writing one. The strings grow from 100 to 1913 characters, so
  // each value is too long for the buffer inside std::string, whose capacity would exceed the size
  // of a short text.
  for (int i = 0; i < 50; i++) obj += fmt::format(R"({}"r{}": {{ "obs" : "{}" , "n" : [1, 2.50] }})", i ? "," : "", i, std::string(100 + 37 * i, 'x'));
  obj += "}";
  auto soltos = membros(obj);
  auto justos = membros(obj, false, true);
  ASSERT_TRUE(soltos && justos);
  ASSERT_EQ(justos->size(), 50u);
  for (size_t i = 0; i < justos->size(); i++) {
    EXPECT_EQ((*justos)[i].valor, (*soltos)[i].valor);
    EXPECT_EQ((*justos)[i].valor.capacity(), (*justos)[i].valor.size()) << i;
  }
}

TEST(JsonExato, TextoDecodificaEscapes) {
  EXPECT_EQ(texto(R"("a\u0062\n\"\/")"), "ab\n\"/");
  // The two halves of a surrogate pair join into one character of four UTF-8 bytes.
  EXPECT_EQ(texto(R"("\ud83d\ude00")"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(texto(R"("\ud800x")"), "\xEF\xBF\xBDx");  // a lone surrogate
  EXPECT_EQ(texto("\"a\xff\""), "a\xEF\xBF\xBD");
  EXPECT_FALSE(texto("1"));
  EXPECT_FALSE(texto(R"("a" "b")"));
}

TEST(JsonExato, CitarEscapaComoOsRegistros) {
  EXPECT_EQ(citar("a\"b\\c\n\x01<&>\xE2\x80\xA8\xff"), R"("a\"b\\c\n\u0001\u003c\u0026\u003e\u2028\ufffd")");
  EXPECT_EQ(citar("ção"), "\"ção\"");
  for (std::string t : {"x", "ação <b>", "\t\x1f"}) EXPECT_EQ(texto(citar(t)), t);
}

// Each place escrever reports holds its value's own text: parts of a record are cut from the
// record's text instead of being written again.
TEST(JsonExato, EscreverDizOndeFicaCadaValor) {
  auto v = decodificar(R"({"b":[1,{"c":"<\u2028>"},[]],"a":{"x":{"y":null}},"":"\u0000"})");
  ASSERT_TRUE(v);
  std::vector<Trecho> trechos;
  // The whole text is level 0, so the limit of 2 reaches {"y":null} but not the null inside it.
  // Members are written sorted by name, the empty one first: its value starts at offset 4, after
  // {"":, and ends before 12.
  auto texto = escrever(*v, true, trechos, 2);
  ASSERT_TRUE(texto);
  EXPECT_EQ(texto, escrever(*v));
  std::vector<std::string> fatias;
  for (const auto& t : trechos) {
    fatias.push_back(texto->substr(t.inicio, t.fim - t.inicio));
    EXPECT_EQ(fatias.back(), escrever(*t.v));
  }
  // in the order written, two levels down and no deeper
  EXPECT_EQ(fatias, (std::vector<std::string>{*texto, R"("\u0000")", R"({"x":{"y":null}})", R"({"y":null})",
                                              R"([1,{"c":"\u003c\u2028\u003e"},[]])", "1",
                                              R"({"c":"\u003c\u2028\u003e"})", "[]"}));

  Valor ruim(Valor::Tipo::lista);
  // A tree built by hand can hold a literal that no valid text contains; escrever has to refuse it
  // rather than write 01.
  ruim.itens.emplace_back(Valor::Tipo::numero, "01");
  trechos.clear();
  EXPECT_FALSE(escrever(ruim, true, trechos, 2));
}

// Member order is ignored but list order counts, strings compare decoded, and the last of repeated
// names wins. Numbers compare by spelling, so 1 differs from 1.0, and an invalid text does not
// even equal itself.
TEST(JsonExato, MesmoJSONIgnoraOrdemEBrancosMasNaoLiterais) {
  EXPECT_TRUE(mesmoJSON(R"({"a":1,"b":[1,{"d":2,"c":3}]})", R"( { "b" : [ 1 , {"c":3,"d":2} ] , "a" : 1 } )"));
  EXPECT_TRUE(mesmoJSON(R"("a")", R"("\u0061")"));
  EXPECT_TRUE(mesmoJSON(R"({"a":1,"a":2})", R"({"a":2})"));
  EXPECT_FALSE(mesmoJSON("1", "1.0"));
  EXPECT_FALSE(mesmoJSON("[1,2]", "[2,1]"));
  EXPECT_FALSE(mesmoJSON("{", "{"));
  EXPECT_TRUE(vazioOuNulo(" null "));
  // Empty text counts as empty here although valido refuses it as JSON.
  EXPECT_TRUE(vazioOuNulo(""));
  EXPECT_FALSE(vazioOuNulo("{}"));
}
