/*
 * Checks how lists are merged and how records are rebuilt from their parts, on literal JSON with
 * no service or files. The union and the three-way merge run from tables of cases, where a null
 * expectation means the input must be refused. The rebuilding tests pass a function that gives
 * each path its mark, and that mark settles the order of unlisted items and whether a lost
 * container returns. The last test ties splitting to rebuilding by a round trip.
 */
#include "sync/listas.hpp"

#include <gtest/gtest.h>

namespace {
// Joins the segments of a part's path: "." starts a field and "#" an item's id as JSON text, so id
// 2 is "#2" and id "b" is "#\"b\"".
const char U = scSeparador;

TEST(Listas, Uniao) {
  struct {
    const char *local, *chegou, *esperado;
  } casos[] = {
      {R"([{"t":2,"x":"b"}])", R"([{"t":1,"x":"a"},{"t":2,"x":"b"}])", R"([{"t":1,"x":"a"},{"t":2,"x":"b"}])"},
      // no "t" (or one of another type, or beyond a double) first, then numbers, then texts
      {R"([{"t":"b"},{"t":10},{"x":1}])", R"([{"t":"a"},{"t":9.5},2,{"t":true},{"t":1e400}])",
       R"([2,{"t":1e400},{"t":true},{"x":1},{"t":9.5},{"t":10},{"t":"a"},{"t":"b"}])"},
      {R"([{"t":1.0}])", R"([{"t":1}])", R"([{"t":1.0},{"t":1}])"},
      {R"([{"t":1,"x":"a"}])", R"([{"junta":true,"t":1,"x":"a"}])", R"([{"junta":true,"t":1,"x":"a"}])"},
      {R"([{"junta":1,"t":1,"x":"a"}])", R"([{"x":"a","t":1},{"x":"a", "t":1}])", R"([{"junta":1,"t":1,"x":"a"}])"},
      {"[]", "[ ]", "[]"},
      {"[3,1]", "[1,2]", "[1,2,3]"},
      {"null", "[1]", nullptr},
      {"[1]", "{}", nullptr},
      {"[1", "[1]", nullptr},
  };
  for (auto& c : casos) {
    // Equal elements are kept once, whatever their key order: [3,1] with [1,2] gives [1,2,3]. 1.0
    // and 1 count as different, and of two elements that differ only by "junta" the one that has
    // it stays.
    auto r = scUniaoLista(c.local, c.chegou);
    if (!c.esperado) {
      EXPECT_FALSE(r) << c.local << " " << c.chegou;
    } else {
      EXPECT_EQ(r, c.esperado) << c.local << " " << c.chegou;
    }
    // the result does not depend on which side is which
    if (c.esperado) {
      EXPECT_EQ(scUniaoLista(c.chegou, c.local), r);
    }
  }
}

TEST(Listas, TresVias) {
  struct {
    const char *base, *minha, *deles, *esperado;
  } casos[] = {
      {"[1,2,3]", "[1,3,4]", "[2,3,5]", "[3,5,4]"},
      {"", "[1]", "[1]", "[1]"},
      {" ", "[]", "[2, 2]", "[2]"},
      {"[{\"a\":1}]", "[{\"a\":1.0}]", "[{ \"a\" : 1 }]", "[{\"a\":1.0}]"},
      {"[1]", "{}", "[1]", nullptr},
      {"null", "[1]", "[1]", nullptr},
  };
  for (auto& c : casos) {
    // In the first case mine dropped 2 and theirs dropped 1, so of the base only 3 is left; their
    // new 5 comes before my new 4, giving [3,5,4]. A blank base counts as an empty list.
    auto r = scJuntarLista3(c.base, c.minha, c.deles);
    if (!c.esperado) {
      EXPECT_FALSE(r) << c.base << c.minha << c.deles;
    } else {
      EXPECT_EQ(r, c.esperado) << c.base << c.minha << c.deles;
    }
  }
}

ScPartes partes(std::initializer_list<std::pair<std::string, ScParte>> l) { return ScPartes(l.begin(), l.end()); }

TEST(Listas, Montar) {
  std::map<std::string, std::string> marcas;
  // Reads marcas by reference, so a mark set between two calls of scMontar changes the second; a
  // path with no entry has "m1".
  ScMarcaDe marca = [&](const std::string& p) {
    auto e = marcas.find(p);
    return e == marcas.end() ? std::string("m1") : e->second;
  };
  ScMarcaDe vazia = [](const std::string&) { return std::string(); };

  // listed ids first, then the unlisted ones by mark, then by segment
  auto lista = partes({{".a", {'l', R"(["1","2"])"}},
                       {std::string(".a") + U + "#2", {'v', R"({"id":2})"}},
                       {std::string(".a") + U + "#3", {'v', R"({"id":3})"}},
                       {std::string(".a") + U + "#0", {'v', R"({"id":0})"}},
                       {std::string(".a") + U + "#1", {'v', R"({"id":1})"}}});
  // Item 0 now has a later mark than item 3, so it goes last; with empty marks the two tie and
  // "#0" comes before "#3".
  marcas[std::string(".a") + U + "#0"] = "m3";
  EXPECT_EQ(scCanon(scMontar(lista, marca)), R"({"a":[{"id":1},{"id":2},{"id":3},{"id":0}]})");
  EXPECT_EQ(scCanon(scMontar(lista, vazia)), R"({"a":[{"id":1},{"id":2},{"id":0},{"id":3}]})");

  // a container that lost its part comes back only under a later mark
  auto semObj = partes({{std::string(".obj") + U + ".x", {'v', "1"}}, {".b", {'v', "2"}}});
  marcas[".obj"] = "m2";
  // The field's m3 is later than the container's m2, so obj returns; at m2 on both, or with no
  // marks, it stays out.
  marcas[std::string(".obj") + U + ".x"] = "m3";
  EXPECT_EQ(scCanon(scMontar(semObj, marca)), R"({"b":2,"obj":{"x":1}})");
  marcas[std::string(".obj") + U + ".x"] = "m2";
  EXPECT_EQ(scCanon(scMontar(semObj, marca)), R"({"b":2})");
  EXPECT_EQ(scCanon(scMontar(semObj, vazia)), R"({"b":2})");
  // an item list that lost its part comes back as a list
  auto semLista = partes({{std::string(".l") + U + "#\"b\"", {'v', R"({"id":"b"})"}},
                          {std::string(".l") + U + "#\"a\"", {'v', R"({"id":"a"})"}}});
  marcas[".l"] = "m1";
  // Both items are later than the list's m1, and m4 before m5 puts "b" ahead of "a", the reverse
  // of segment order.
  marcas[std::string(".l") + U + "#\"b\""] = "m4";
  marcas[std::string(".l") + U + "#\"a\""] = "m5";
  EXPECT_EQ(scCanon(scMontar(semLista, marca)), R"({"l":[{"id":"b"},{"id":"a"}]})");

  // nested objects, an empty object, a value that does not decode, ids that list nothing
  auto varias = partes({{".o", {'o', ""}},
                        {std::string(".o") + U + ".p", {'o', ""}},
                        {std::string(".o") + U + ".p" + U + ".q", {'v', "1.50"}},
                        {".e", {'o', ""}},
                        {".ruim", {'v', "{"}},
                        {".ids", {'l', R"([7,"9","9"])"}},
                        {std::string(".ids") + U + "#9", {'v', "9"}}});
  // "ruim" is left out because "{" does not decode, 7 matches no item, the repeated "9" places its
  // item once, and 1.50 keeps its last zero.
  EXPECT_EQ(scCanon(scMontar(varias, marca)), R"({"e":{},"ids":[9],"o":{"p":{"q":1.50}}})");
  EXPECT_EQ(scCanon(scMontar({}, marca)), "{}");
}

// Splitting a record and rebuilding it gives the record back.
TEST(Listas, MontarDesfazDividir) {
  const char* registros[] = {
      R"({"a":{"b":{"c":{"d":1}},"l":[{"id":"x","v":1},{"id":2}]},"n":null,"s":"<&>","v":[1,[2]]})",
      R"({"registro":[{"id":"r2","t":2},{"id":"r1","t":1}],"vazio":{}})",
  };
  for (const char* r : registros) {
    auto p = scPartes(r);
    ASSERT_TRUE(p);
    // With the same mark everywhere, r2 can come before r1 only through the stored id list. Both
    // sides are made canonical, so key order in the source text does not matter.
    EXPECT_EQ(scCanon(scMontar(*p, [](const std::string&) { return std::string("m"); })), scCanon(*scDecodificar(r)));
  }
}
}  // namespace
