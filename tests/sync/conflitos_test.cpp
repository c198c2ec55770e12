#include "sync/conflitos.hpp"

#include <gtest/gtest.h>

#include "sync/partes.hpp"
#include "tests/sync/apoio_sinc.hpp"

namespace {
const char U = scSeparador;
const std::string C = "c0ffee00c0ffee00c0ffee00";
const std::string m1 = "1734000000000000000" + C;
const std::string m2 = "1734000060000000003d00d00d00d00d00d00d00d00+";

TEST(Conflitos, NovoConflito) {
  std::string caminho = std::string(".registro") + U + "#\"r1\"";
  auto c = scNovoConflito("patients/p1", caminho, R"({"id":"r1","t":1.50})", m2, m1, false);
  EXPECT_EQ(c.id, apoio::idConflitoDoPython("patients/p1", caminho, m2));
  EXPECT_EQ(c.campo, "registro[r1]");
  EXPECT_EQ(c.valor, R"({"id":"r1","t":1.50})");
  EXPECT_EQ(c.quando, "2024-12-12T07:41:00-03:00");
  EXPECT_EQ(c.venceu, "2024-12-12T07:40:00-03:00");
  EXPECT_EQ(c.de, "d00d00d00d00d00d00d00d00");
  EXPECT_EQ(scConflitoJSON(c), R"({"id":")" + c.id + R"(","campo":"registro[r1]","valor":{"id":"r1","t":1.50},)"
                                   R"("quando":"2024-12-12T07:41:00-03:00","venceu":"2024-12-12T07:40:00-03:00",)"
                                   R"("de":"d00d00d00d00d00d00d00d00"})");

  // a 19-character mark has no computer; an empty value is null; a deletion loss says so
  auto d = scNovoConflito("appts/a1", "", "", m1.substr(0, 19), "x", true);
  EXPECT_EQ(d.id, apoio::idConflitoDoPython("appts/a1", "", m1.substr(0, 19)));
  EXPECT_EQ(scConflitoJSON(d), R"({"id":")" + d.id + R"(","campo":"","valor":null,"quando":"2024-12-12T07:40:00-03:00",)"
                                   R"("venceu":"","excluido":true})");
  // the same loss seen by two computers is one conflict
  EXPECT_EQ(scNovoConflito("patients/p1", caminho, "1", m2, m1, false).id, c.id);
  EXPECT_NE(scNovoConflito("patients/p1", caminho, "1", m1, m2, false).id, c.id);
}

TEST(Conflitos, CampoLegivel) {
  struct {
    std::string caminho, nome;
  } casos[] = {
      {".nome", "nome"},
      {std::string(".a") + U + ".b", "a.b"},
      {std::string(".registro") + U + "#\"r1\"", "registro[r1]"},
      {std::string(".hist") + U + "#7", "hist[7]"},
      {std::string(".a") + U + "#\"x\\u0079\"" + U + ".b", "a[xy].b"},
      {"", ""},
      {std::string("#3") + U + ".a", "[3].a"},
  };
  for (auto& c : casos) EXPECT_EQ(scCampoLegivel(c.caminho), c.nome) << c.caminho;
}

TEST(Conflitos, UniaoNuncaDesfazUmaResolucaoEDaOMesmoEmQualquerOrdem) {
  const std::string aberto = R"({"id":"cf-1","valor":1})", outro = R"({"id":"cf-1","valor":2})";
  // one loss seen on two computers against different winners, in the local time zone and in UTC
  const std::string antes = R"({"id":"cf-1","valor":1,"venceu":"2026-03-10T12:00:01-03:00"})",
                    depois = R"({"id":"cf-1","valor":1,"venceu":"2026-03-10T15:00:02Z"})";
  struct {
    std::string um, outro, fica;
  } casos[] = {
      {aberto, R"({"id":"cf-1","resolvido":true})", R"({"id":"cf-1","resolvido":true})"},
      {aberto, R"({"id":"cf-1","resolvido":"ana"})", R"({"id":"cf-1","resolvido":"ana"})"},
      {aberto, R"({"id":"cf-1","resolvido":null})", aberto},
      {aberto, R"({"id":"cf-1","resolvido":false})", aberto},
      {antes, depois, depois},
      {depois, R"({"id":"cf-1","venceu":"2026-03-10T12:00:03-03:00","resolvido":true})",
       R"({"id":"cf-1","venceu":"2026-03-10T12:00:03-03:00","resolvido":true})"},
      {depois, R"({"id":"cf-1","valor":1,"venceu":"2026-03-10T12:00:02-03:00"})", depois},
      {antes, R"({"id":"cf-1","valor":1,"venceu":"ontem"})", antes},
      // nothing else tells them apart: the canonical text decides
      {aberto, outro, outro},
      {R"({"id":"cf-1","resolvido":0})", R"({"id":"cf-1","resolvido":true})", R"({"id":"cf-1","resolvido":true})"},
  };
  for (auto& c : casos)
    for (auto [a, b] : {std::pair{c.um, c.outro}, std::pair{c.outro, c.um}}) {
      auto u = scUnirConflitos({{"cf-1", a}, {"cf-a", "{}"}}, {{"cf-1", b}, {"cf-b", "[]"}});
      EXPECT_EQ(u, (ScConflitos{{"cf-1", c.fica}, {"cf-a", "{}"}, {"cf-b", "[]"}})) << a << " + " << b;
    }
  // the same entry in other bytes is kept as it was
  auto u = scUnirConflitos({{"cf-1", aberto}}, {{"cf-1", R"({ "valor" : 1, "id" : "cf-1" })"}});
  EXPECT_EQ(u.at("cf-1"), aberto);
}

TEST(Conflitos, LerEscreverEComparar) {
  const std::string semLista = " {\"b\": 1.50, \"a\" : \"<x>\"} ";
  EXPECT_EQ(scComConflitos(semLista, {}), semLista);
  EXPECT_TRUE(scConflitosDe(semLista).empty());
  EXPECT_EQ(scComConflitos("[1, 2]", {{"cf-1", "{}"}}), "[1, 2]");
  EXPECT_EQ(scComConflitos("{\"a\":", {{"cf-1", "{}"}}), "{\"a\":");

  // ordered by "quando", equal ones by id; entries decoded with their literals
  ScConflitos cs = {{"cf-b", R"({"id":"cf-b","quando":"2024-01-02","valor":1.0})"},
                    {"cf-a", R"({"id":"cf-a","quando":"2024-01-02"})"},
                    {"cf-c", R"({"quando":"2024-01-01","id":"cf-c"})"},
                    {"cf-d", R"({"id":"cf-d","quando":7})"}};
  std::string com = scComConflitos(semLista, cs);
  EXPECT_EQ(com, R"({"_conflitos":[{"id":"cf-d","quando":7},{"id":"cf-c","quando":"2024-01-01"},)"
                 R"({"id":"cf-a","quando":"2024-01-02"},{"id":"cf-b","quando":"2024-01-02","valor":1.0}],"a":"<x>","b":1.50})");
  auto lidos = scConflitosDe(com);
  EXPECT_TRUE(scConflitosIguais(lidos, cs));
  EXPECT_EQ(lidos.at("cf-c"), R"({"id":"cf-c","quando":"2024-01-01"})");
  // the empty map takes the list out
  EXPECT_EQ(scComConflitos(com, {}), R"({"a":"<x>","b":1.50})");

  // entries that are not objects with a text id are skipped; a later one with the same id wins
  auto de = scConflitosDe(R"({"_conflitos":[1,{"id":""},{"id":3},{"x":1},{"id":"a","v":1},{"id":"a","v":2}]})");
  EXPECT_EQ(de, (ScConflitos{{"a", R"({"id":"a","v":2})"}}));
  EXPECT_TRUE(scConflitosDe(R"({"_conflitos":{"id":"a"}})").empty());
  EXPECT_TRUE(scConflitosDe(R"( [{"_conflitos":[{"id":"a"}]}])").empty());

  EXPECT_FALSE(scConflitosIguais({{"a", "1"}}, {{"a", "1.0"}}));
  EXPECT_FALSE(scConflitosIguais({{"a", "1"}}, {{"b", "1"}}));
  EXPECT_FALSE(scConflitosIguais({{"a", "1"}}, {}));
  EXPECT_TRUE(scConflitosIguais({{"a", "x"}}, {{"a", "x"}}));  // the same bytes, even when not JSON
}
}  // namespace
