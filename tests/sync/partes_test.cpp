/*
 * Checks the canonical form of records, their division into parts and the digest of each part.
 * scDecodificar turns text into a ScValor and scCanon writes it back in canonical form; scPartes
 * maps the paths of a record's text to a kind and a value, scPartesDe does so from a decoded
 * value, and the two must agree. Inputs come from the shared vectors, from a seeded generator and
 * from hand-written cases. For the first two an external oracle works on the same inputs in one
 * batch, so a mistake would have to be made twice to pass.
 */
#include "sync/partes.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <optional>
#include <random>

#include "tests/sync/apoio_sinc.hpp"

namespace {
using nlohmann::json;
using T = ScValor::Tipo;

// "-" when the text does not decode, its canonical form otherwise.
std::string canonicoOuTraco(std::string_view entrada) {
  auto v = scDecodificar(entrada);
  // A lone "-" is not JSON, so this marker cannot be mistaken for the canonical form of a value.
  return v ? scCanon(*v) : "-";
}

TEST(Canonico, VetoresIguaisAoEsperadoEAoOraculo) {
  std::vector<std::string> entradas, esperados;
  for (const json& c : apoio::vetoresSinc().at("canonico")) {
    entradas.push_back(apoio::entradaDoVetor(c));
    esperados.push_back(c.value("falha", false) ? "-" : c.at("saida").get<std::string>());
  }
  auto oraculo = apoio::canonicoDoOraculo(entradas);
  ASSERT_EQ(oraculo.size(), entradas.size());
  for (size_t i = 0; i < entradas.size(); ++i) {
    EXPECT_EQ(canonicoOuTraco(entradas[i]), esperados[i]) << entradas[i];
    EXPECT_EQ(oraculo[i], esperados[i]) << entradas[i];
  }
}

// Records made from a seed: every escape and odd character the canonical form must get right.
class Gerador {
 public:
  std::string valor(int profundidade) {
    // The depth bound ends the recursion: beyond 5 the draw gives 3 to 7, which are texts, numbers
    // and literals, never an object or a list. Up to there 0 to 7 are possible, with two chances
    // in eight for an object and one for a list.
    unsigned tipo = profundidade > 5 ? 3 + n(5) : n(8);
    switch (tipo) {
      case 0:
      case 1: {
        std::string r = "{" + branco();
        unsigned membros = n(5);
        for (unsigned k = 0; k < membros; ++k) {
          if (k) r += "," + branco();
          r += "\"" + chave() + "\"" + branco() + ":" + branco() + valor(profundidade + 1) + branco();
        }
        return r + "}";
      }
      case 2: {
        std::string r = "[" + branco();
        unsigned itens = n(5);
        for (unsigned k = 0; k < itens; ++k) r += std::string(k ? "," : "") + valor(profundidade + 1) + branco();
        return r + "]";
      }
      case 3:
      case 4: return "\"" + texto() + "\"";
      case 5: return numero();
      case 6: return n(2) ? "true" : "null";
      default: return n(2) ? numero() : "false";
    }
  }
  // Nested lists and objects alternating, prof levels down.
  std::string fundo(int prof) {
    std::string abre, fecha;
    for (int k = 0; k < prof; ++k) {
      // Closers are put in front, so they mirror the openers: two levels give an object around a
      // list, closed by "]}". The innermost value is asked for at depth 6, where it cannot nest
      // further.
      if (k % 2) abre += "[", fecha = "]" + fecha;
      else abre += "{\"" + chave() + "\":", fecha = "}" + fecha;
    }
    return abre + valor(6) + fecha;
  }

 private:
  // Gives 0 to limite - 1, so limite must not be zero, and callers that index a table must pass
  // its exact length. The modulo is slightly uneven, which does not matter for picking cases.
  unsigned n(unsigned limite) { return gerador() % limite; }
  std::string branco() {
    static const char* brancos[] = {"", "", "", " ", "\n", "\t ", "\r\n "};
    return brancos[n(7)];
  }
  std::string numero() {
    // Spellings that a trip through a double would change or lose: trailing zeros, the sign of -0,
    // twenty digits, and 1e400, which is out of range. The canonical form has to keep the literal.
    static const char* numeros[] = {"0", "1", "-0", "1.0", "1e0", "1E+2", "-1.5e-3", "0.10", "180.50", "3.000",
                                    "12345678901234567890", "-98765432109876543210", "1e400", "2E-0"};
    return numeros[n(14)];
  }
  std::string pedaco() {
    static const char* hex = "0123456789abcdefABCDEF";
    switch (n(24)) {
      case 0: return "<";
      case 1: return ">&";
      case 2: return "\\n";
      case 3: return "\\t\\b\\f\\r";
      case 4: return "\\\"\\\\\\/";
      case 5: {  // a control character, escaped in either case
        unsigned c = n(32);
        // The first digit is 0 or 1, since c is below 32. For the second, adding 6 moves a letter
        // to its capital in the table: c = 27 has low half 11, which is 'b' as it is and 'B' at
        // index 17.
        return std::string("\\u00") + hex[c >> 4] + (n(2) ? hex[c & 15] : hex[(c & 15) < 10 ? (c & 15) : (c & 15) + 6]);
      }
      case 6: return "\xE2\x80\xA8";            // U+2028 as it is
      case 7: return n(2) ? "\\u2029" : "\\u2028";
      case 8: return "\xF0\x9F\x98\x80";        // astral, as it is
      case 9: return "\\ud83d\\ude00";          // astral, as an escaped pair
      case 10: return n(2) ? "\\ud800" : "\\udfff";  // a lone surrogate
      case 11: return "\xFF";
      case 12: return "\xC3";                   // a sequence cut short
      case 13: return "\xED\xA0\x80";           // a surrogate written in UTF-8
      case 14: return "\xC3\xA7\xC3\xA3o";
      case 15: return "\xEE\x80\x80";           // U+E000: sorts before astral by bytes, after by UTF-16
      case 16: return "\xEF\xBF\xBD";
      case 17: return "\x7F";
      case 18: return "\\u00e9\\u00C9";
      case 19: return "\\uE000\\uffff";
      case 20: return "\xC0\xAF";               // an overlong form
      default: return std::string(1, char('a' + n(26)));
    }
  }
  std::string texto() {
    std::string r;
    unsigned partes = n(7);
    for (unsigned k = 0; k < partes; ++k) {
      // long plain runs too, so that the special byte after them falls on every offset of a word
      if (n(3) == 0) r += std::string(1 + n(20), char('a' + n(26)));
      r += pedaco();
    }
    return r;
  }
  std::string chave() {
    // Three names in four come from this short table, so one object often repeats a name. Some
    // entries spell the same name twice, once in raw bytes and once as an escape, and must meet as
    // one key.
    static const char* chaves[] = {"a", "b", "B", "id", "_conflitos", "\xEE\x80\x80", "\xF0\x9F\x98\x80",
                                   "\\ud83d\\ude00", "\\ue000", "", "aa", "a\\u0000", "\\ud800", "\xEF\xBF\xBD"};
    return n(4) ? chaves[n(14)] : texto();
  }
  std::mt19937 gerador{20261214};
};

TEST(Canonico, CorpusGeradoIgualAoOraculo) {
  Gerador g;
  std::vector<std::string> entradas;
  for (int i = 0; i < 400; ++i) {
    std::string e = g.valor(0);
    if (i % 10 == 0) e = " \n" + e + " resto";  // only the first value counts
    entradas.push_back(e);
  }
  // Both depths are within the limit: the count at the end of the test requires them to decode.
  for (int prof : {50, 300}) entradas.push_back(g.fundo(prof));
  auto oraculo = apoio::canonicoDoOraculo(entradas);
  ASSERT_EQ(oraculo.size(), entradas.size());
  int decodificados = 0;
  for (size_t i = 0; i < entradas.size(); ++i) {
    EXPECT_EQ(canonicoOuTraco(entradas[i]), oraculo[i]) << i << ": " << entradas[i];
    // Without this count, a corpus that both sides refused would pass, since "-" equals "-".
    decodificados += oraculo[i] != "-";
  }
  EXPECT_EQ(decodificados, int(entradas.size()));  // the generator writes valid JSON only
}

// Runs f on a thread with a small stack: a recursion as deep as the nesting would overflow it.
void comPilhaPequena(void (*f)()) {
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setstacksize(&a, 256 * 1024);
  pthread_t t;
  // The function pointer travels through the void* argument, so f must be a lambda without
  // captures. The join below keeps the test open until the thread is done, so that its failures
  // are counted in this test.
  ASSERT_EQ(pthread_create(&t, &a, [](void* p) -> void* { reinterpret_cast<void (*)()>(p)(); return nullptr; },
                           reinterpret_cast<void*>(f)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&a);
}

TEST(Canonico, AninhamentoAlemDoLimiteFalhaSemEstourarAPilha) {
  comPilhaPequena([] {
    auto aninhado = [](size_t n) { return "{\"a\":" + std::string(n, '[') + "1" + std::string(n, ']') + "}"; };
    // the record itself is one level: its member may nest one level less than the limit
    std::string noLimite = aninhado(profundidadeMaxima - 1);
    auto v = scDecodificar(noLimite);
    ASSERT_TRUE(v);
    EXPECT_EQ(scCanon(*v), noLimite);
    auto partes = scPartes(noLimite);
    ASSERT_TRUE(partes);
    // The prefix {"a": takes 5 characters and the closing brace one, so the value starts at 5 and
    // is size - 6 long.
    EXPECT_EQ(partes->at(".a").v, noLimite.substr(5, noLimite.size() - 6));

    std::string alem = aninhado(profundidadeMaxima);
    EXPECT_FALSE(scDecodificar(alem));
    EXPECT_FALSE(scPartes(alem));
    // The brackets are never closed, so the refusal has to come without a stack frame for each
    // level.
    EXPECT_FALSE(scDecodificar(std::string(3'000'000, '[')));
    EXPECT_FALSE(jsonExato::mesmoJSON(alem, alem));
  });
}

TEST(Canonico, ValorMontadoPeloProgramaEscreveOuDaVazio) {
  ScValor o(T::objeto);
  o.definir("z", ScValor(T::numero, "1.50"));
  o.definir("a", ScValor(T::texto, "a\xFF<&>\xE2\x80\xA9"));  // a byte that is not UTF-8
  o.definir("m", ScValor(T::lista));
  o.definir("z", ScValor(T::numero, "-0"));  // the same name again replaces it
  EXPECT_EQ(scCanon(o), R"({"a":"a\ufffd<&>\u2029","m":[],"z":-0})");
  EXPECT_EQ(jsonExato::escrever(o), R"({"a":"a\ufffd\u003c\u0026\u003e\u2029","m":[],"z":-0})");
  ASSERT_TRUE(o.membro("z"));
  EXPECT_EQ(o.membro("z")->texto, "-0");
  EXPECT_FALSE(o.membro("y"));

  for (const char* ruim : {"", "01", "+1", "1.", "abc", "1 ", "NaN"})
    EXPECT_EQ(scCanon(ScValor(T::numero, ruim)), "") << ruim;
  // Filling the fields directly gets round definir, which keeps names sorted and unique. The
  // writer checks this itself and gives empty text for names out of order, repeated, or fewer than
  // the items.
  ScValor foraDeOrdem(T::objeto);
  foraDeOrdem.chaves = {"b", "a"};
  foraDeOrdem.itens.resize(2);
  EXPECT_EQ(scCanon(foraDeOrdem), "");
  foraDeOrdem.chaves = {"a", "a"};
  EXPECT_EQ(scCanon(foraDeOrdem), "");
  foraDeOrdem.chaves = {"a"};
  EXPECT_EQ(scCanon(foraDeOrdem), "");
}

std::string sep(std::initializer_list<std::string> segs) {
  std::string r;
  for (const auto& s : segs) r += (r.empty() ? "" : std::string(1, scSeparador)) + s;
  return r;
}

TEST(Partes, VetoresDeDivisaoComResumosDoHashlib) {
  std::vector<std::string> linhas, nossos;
  for (const json& c : apoio::vetoresSinc().at("partes")) {
    std::string registro = c.at("registro");
    SCOPED_TRACE(registro);
    auto partes = scPartes(registro);
    if (c.at("partes").is_null()) {
      EXPECT_FALSE(partes);
      continue;
    }
    ASSERT_TRUE(partes);
    ScPartes esperadas;
    for (auto& [caminho, p] : c["partes"].items())
      esperadas[caminho] = {p.at(0).get<std::string>().at(0), p.at(1).get<std::string>()};
    EXPECT_EQ(*partes, esperadas);
    for (auto& [caminho, p] : *partes) {
      // Hex keeps quotes, blanks and odd bytes of a part from breaking the oracle's line of kind,
      // space, value.
      linhas.push_back(hexMinusculo(std::string(1, p.t)) + " " + hexMinusculo(p.v));
      nossos.push_back(scResumoParte(p.t, p.v, true));
    }
  }
  EXPECT_EQ(apoio::oraculoSinc("resumo", linhas), nossos);
  // the part paths of the documented record
  auto p = scPartes(R"({"b":1,"a":{"y":2,"x":[1,2]}})");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->contains(sep({".a", ".x"})));
  // The id enters the path as JSON, quotes included, so the text "7" and the number 7 would name
  // different items.
  EXPECT_TRUE(scPartes(R"({"r":[{"id":"r1"},{"id":7}]})")->contains(sep({".r", "#\"r1\""})));
}

// Records whose parts are easy to get wrong: escapes, odd bytes, names that sort or collide in
// unusual ways, id lists at every depth, nesting near the limit inside a part.
TEST(Partes, RegistrosDificeis) {
  const std::string U(1, scSeparador);
  const int n = profundidadeMaxima - 3;  // the record, the list and its item hold the other levels
  const std::string fundo = std::string(size_t(n), '[') + "1" + std::string(size_t(n), ']');
  struct Caso {
    std::string registro;
    std::optional<ScPartes> partes;
    std::string canon;  // the whole record's canonical text; unchecked when empty
  };
  // Kind 'o' is an object divided into its members, with empty text; 'l' is a list divided by id,
  // with the ids in order as its text; 'v' is a value kept whole. A list is divided when its items
  // have distinct, non-empty ids, so two "q" leave .b whole, and items are not divided further.
  // Paths stop at four segments: .a, .b, .c, .d holds {"e":1} whole, and so does a list there,
  // whose items would need a fifth. A top-level _conflitos gives no part, but a nested one does.
  const Caso casos[] = {
      {"{\"t\":\"<a&b>\\u2028\\u0001\\\"\\\\\\/\",\"u\":\"x\xFFy\xE2\x80\xA9\",\"n\":[1.50,-0,1E+2]}",
       ScPartes{{".n", {'v', "[1.50,-0,1E+2]"}},
                {".t", {'v', R"("<a&b>\u2028\u0001\"\\/")"}},
                {".u", {'v', "\"x\xEF\xBF\xBDy\\u2029\""}}},
       R"({"n":[1.50,-0,1E+2],"t":"<a&b>\u2028\u0001\"\\/","u":")" "x\xEF\xBF\xBDy" R"(\u2029"})"},
      {R"({"a":{"l":[{"id":"x","v":[{"id":1}]},{"z":null,"id":2}]},"b":[{"id":"q"},{"id":"q"}]})",
       ScPartes{{".a", {'o', ""}},
                {".a" + U + ".l", {'l', R"(["\"x\"","2"])"}},
                {".a" + U + ".l" + U + "#\"x\"", {'v', R"({"id":"x","v":[{"id":1}]})"}},
                {".a" + U + ".l" + U + "#2", {'v', R"({"id":2,"z":null})"}},
                {".b", {'v', R"([{"id":"q"},{"id":"q"}])"}}},
       R"({"a":{"l":[{"id":"x","v":[{"id":1}]},{"id":2,"z":null}]},"b":[{"id":"q"},{"id":"q"}]})"},
      {R"({"b":1,"a":2,"b":{"c":3},"_conflitos":[1],"x":{"_conflitos":4}})",
       ScPartes{{".a", {'v', "2"}},
                {".b", {'o', ""}},
                {".b" + U + ".c", {'v', "3"}},
                {".x", {'o', ""}},
                {".x" + U + "._conflitos", {'v', "4"}}},
       R"({"_conflitos":[1],"a":2,"b":{"c":3},"x":{"_conflitos":4}})"},
      {R"({"a":{"b":{"c":{"d":{"e":1},"l":[{"id":1}]},"l":[{"id":1,"o":{"p":[{"id":2}]}}]}}})",
       ScPartes{{".a", {'o', ""}},
                {".a" + U + ".b", {'o', ""}},
                {".a" + U + ".b" + U + ".c", {'o', ""}},
                {".a" + U + ".b" + U + ".c" + U + ".d", {'v', R"({"e":1})"}},
                {".a" + U + ".b" + U + ".c" + U + ".l", {'v', R"([{"id":1}])"}},
                {".a" + U + ".b" + U + ".l", {'l', R"(["1"])"}},
                {".a" + U + ".b" + U + ".l" + U + "#1", {'v', R"({"id":1,"o":{"p":[{"id":2}]}})"}}},
       ""},
      // a name holding the separator spells the path of another member's field: the later one stays
      {R"({"a\u001f.b":2,"a":{"b":1}})", ScPartes{{".a", {'o', ""}}, {".a" + U + ".b", {'v', "2"}}},
       R"({"a":{"b":1},"a\u001f.b":2})"},
      {R"({"o":{"b ":3,"b\u0001":1,"b":{"c":2}}})",
       ScPartes{{".o", {'o', ""}},
                {".o" + U + ".b", {'o', ""}},
                {".o" + U + ".b" + U + ".c", {'v', "2"}},
                {".o" + U + ".b\x01", {'v', "1"}},
                {".o" + U + ".b ", {'v', "3"}}},
       R"({"o":{"b":{"c":2},"b\u0001":1,"b ":3}})"},
      {R"({"":{},"e":[],"f":{"":[]}})",
       ScPartes{{".", {'o', ""}}, {".e", {'v', "[]"}}, {".f", {'o', ""}}, {".f" + U + ".", {'v', "[]"}}}, ""},
      {R"( {"l" : [ {"id":"a\"<"} , {"id":-1.0} ], "m":[{"id":""}]} resto)",
       ScPartes{{".l", {'l', R"(["\"a\\\"<\"","-1.0"])"}},
                {".l" + U + "#\"a\\\"<\"", {'v', R"({"id":"a\"<"})"}},
                {".l" + U + "#-1.0", {'v', R"({"id":-1.0})"}},
                {".m", {'v', R"([{"id":""}])"}}},
       R"({"l":[{"id":"a\"<"},{"id":-1.0}],"m":[{"id":""}]})"},
      {R"({"l":[{"id":"d","x":)" + fundo + "}]}",
       ScPartes{{".l", {'l', R"(["\"d\""])"}}, {".l" + U + "#\"d\"", {'v', R"({"id":"d","x":)" + fundo + "}"}}},
       R"({"l":[{"id":"d","x":)" + fundo + "}]}"},
      {R"({"l":[{"id":"d","x":[)" + fundo + "]}]}", std::nullopt, ""},
      {"[1]", std::nullopt, ""},
      {R"({"a":)", std::nullopt, ""},
      {R"("{}")", std::nullopt, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.registro.substr(0, 120));
    auto partes = scPartes(c.registro);
    EXPECT_EQ(partes, c.partes);
    // Refused records also leave here, as they have no value to decode.
    if (c.canon.empty()) continue;
    auto v = scDecodificar(c.registro.substr(c.registro.find('{')));
    ASSERT_TRUE(v);
    EXPECT_EQ(scCanon(*v), c.canon);
    // Dividing the text directly and dividing the decoded value must give the same map.
    EXPECT_EQ(partes, scPartesDe(*v));
  }
}

// A record put together by the program may hold a value that cannot be written: only its own
// part comes out empty.
TEST(Partes, ValorQueNaoSeEscreveSoEsvaziaASuaParte) {
  ScValor o(T::objeto), b(T::objeto);
  b.definir("c", ScValor(T::texto, "x"));
  o.definir("a", ScValor(T::numero, "01"));
  o.definir("b", b);
  EXPECT_EQ(scCanon(o), "");
  // The number 01 is not valid JSON, so the whole record has no canonical text, yet .b and .c are
  // still usable. Empty text is normal for kind 'o'; for 'v' it means the value could not be
  // written.
  EXPECT_EQ(scPartesDe(o), (ScPartes{{".a", {'v', ""}},
                                     {".b", {'o', ""}},
                                     {".b" + std::string(1, scSeparador) + ".c", {'v', "\"x\""}}}));
}

TEST(Partes, ResumosDosVetores) {
  for (const json& c : apoio::vetoresSinc().at("resumos")) {
    std::string t = c.at("t"), v = c.at("v");
    EXPECT_EQ(scResumoParte(t.at(0), v, !c.value("ausente", false)), c.at("resumo").get<std::string>()) << t << v;
  }
  EXPECT_NE(scResumoParte('v', "1", true), scResumoParte('v', "\"1\"", true));
  // The kind is part of what is digested, so an object and an unwritable value differ although
  // both have empty text.
  EXPECT_NE(scResumoParte('o', "", true), scResumoParte('v', "", true));
  EXPECT_EQ(scResumoParte('o', "", false), "-");
}

TEST(Partes, ListasQueSoCrescem) {
  struct {
    const char* chave;
    const char* caminho;
    bool cresce;
  } casos[] = {
      {"patients/p1", ".registro", true},   {"appts/a1", ".hist", true},
      {"patients/", ".registro", true},     {"patients/p1", ".hist", false},
      {"appts/a1", ".registro", false},     {"patients/p1", ".registro\x1f#\"r1\"", false},
      {"patients", ".registro", false},     {"/p1", ".registro", false},
      {"patientsx/p1", ".registro", false}, {"patients/p1/x", ".registro", true},
  };
  // The match needs the table name with its slash and the exact path of the list: "patients/"
  // passes with an empty id, "patientsx/p1" does not, and neither does the path of an item inside
  // the list. What follows the first slash is not examined, so "patients/p1/x" passes.
  for (auto& c : casos) EXPECT_EQ(scSoCresce(c.chave, c.caminho), c.cresce) << c.chave << " " << c.caminho;
}
}  // namespace
