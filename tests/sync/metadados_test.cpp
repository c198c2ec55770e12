/*
 * Exercises how a record's marks are stored, read back, derived from a change and carried as JSON.
 * scGuardarMeta splits a ScMeta between two tables: marcas takes the newest mark, and meta gets an
 * entry when that mark alone would not say everything; scLerMeta joins the two again.
 * scMetaDaMudanca builds a ScMeta from a ScMud, and scMudJSON and scMudDeJSON turn a ScMud into
 * text and back.
 */
#include "sync/metadados.hpp"

#include <gtest/gtest.h>

#include "tests/sync/apoio_sinc.hpp"

namespace {
// Marks compare as text, digits first: m1 < m2 < m3 comes from the leading 19 digits, although
// m2's suffix sorts after m3's.
const std::string m1 = "1734000000000000000c0ffee00c0ffee00c0ffee00";
const std::string m2 = "1734000000001000000d00d00d00d00d00d00d00d00";
const std::string m3 = "1734000000002000000c0ffee00c0ffee00c0ffee00";

TEST(Metadados, GuardarPodaPEQ) {
  ScTabelas t;
  t.marcas["patients/p2"] = m1;
  // The mark of .a equals the base m1, so it is pruned and its q entry goes with it; .c has a q
  // entry but no mark in p, so that goes too. What stays is .b at m2, which is also the newest
  // mark.
  scGuardarMeta(t, "patients/p1", {.b = m1, .p = {{".a", m1}, {".b", m2}}, .q = {{".a", "d1"}, {".c", "d2"}}});
  EXPECT_EQ(t.marcas.at("patients/p1"), m2);
  ASSERT_TRUE(t.meta.contains("patients/p1"));
  EXPECT_EQ(t.meta.at("patients/p1"), (ScMeta{.b = m1, .p = {{".b", m2}}}));
  EXPECT_EQ(scLerMeta(t, "patients/p1").marca(".b"), m2);
  EXPECT_EQ(scLerMeta(t, "patients/p1").marca(".a"), m1);

  // the base mark alone: the entry goes, the marks table keeps it
  scGuardarMeta(t, "patients/p1", {.b = m1});
  EXPECT_FALSE(t.meta.contains("patients/p1"));
  EXPECT_EQ(t.marcas.at("patients/p1"), m1);
  EXPECT_EQ(scLerMeta(t, "patients/p1"), ScMeta{.b = m1});
  EXPECT_EQ(scLerMeta(t, "patients/p9"), ScMeta{});

  // a record mark newer than every part is the newest; a deletion keeps its entry
  scGuardarMeta(t, "patients/p2", {.b = m1, .p = {{".a", m2}}, .q = {{".a", "-"}}, .r = m3});
  EXPECT_EQ(t.marcas.at("patients/p2"), m3);
  EXPECT_EQ(t.meta.at("patients/p2").q.at(".a"), "-");
  scGuardarMeta(t, "patients/p2", {.b = m2, .x = "0"});
  // The newest mark falls from m3 to m2: a store replaces the old value, it does not keep the
  // greater one. The entry stays because of x, which the marks table cannot give back.
  EXPECT_EQ(t.marcas.at("patients/p2"), m2);
  EXPECT_EQ(t.meta.at("patients/p2"), (ScMeta{.b = m2, .x = "0"}));
  // nothing at all leaves the newest mark as it was
  scGuardarMeta(t, "patients/p2", {});
  EXPECT_EQ(t.marcas.at("patients/p2"), m2);
  EXPECT_FALSE(t.meta.contains("patients/p2"));
}

TEST(Metadados, MaxIgnoraXED) {
  ScMeta m{.b = m1, .p = {{".a", m2}}, .x = m3, .d = m3};
  EXPECT_EQ(m.max(), m2);
  ScMeta copia = m;
  copia.p[".b"] = m3;
  EXPECT_EQ(m.p.size(), 1u);  // a copy's maps are its own
}

// Without n, h becomes the base and p is ignored. With n = 1 the change's own b, p, q and r are
// taken over, and h stands in for b when b, p and r are all empty. A deletion, with v empty or
// null, takes x from the a entry of the empty path, so a[""] = m2 gives x = m2, or "0" when there
// is none.
TEST(Metadados, DaMudanca) {
  struct {
    const char* nome;
    ScMud mud;
    ScMeta esperado;
  } casos[] = {
      {"apagamento antigo", {.v = "null", .h = m2}, {.b = m2, .x = "0"}},
      {"mudança antiga ignora as partes", {.v = "{}", .h = m2, .b = m1, .p = {{".a", m1}}}, {.b = m2}},
      {"apagamento com a marca de antes", {.v = "", .h = m3, .n = 1, .a = {{"", m2}, {".a", m1}}}, {.b = m3, .x = m2}},
      {"apagamento sem marca de antes", {.v = " null ", .h = m3, .n = 1, .b = m3}, {.b = m3, .x = "0"}},
      {"valor com partes", {.v = R"({"a":1})", .h = m3, .n = 1, .b = m1, .p = {{".a", m3}}, .q = {{".a", "-"}}, .r = m2, .d = m1},
       {.b = m1, .p = {{".a", m3}}, .q = {{".a", "-"}}, .r = m2, .d = m1}},
      {"só o registro", {.v = "{}", .h = m2, .n = 1, .r = m2}, {.r = m2}},
      {"sem b, r nem p usa h", {.v = "{}", .h = m2, .n = 1, .q = {{".a", "-"}}}, {.b = m2, .q = {{".a", "-"}}}},
      {"apagamento não leva d", {.v = "null", .h = m2, .n = 1, .b = m2, .d = m1}, {.b = m2, .x = "0"}},
  };
  for (auto& c : casos) EXPECT_EQ(scMetaDaMudanca(c.mud), c.esperado) << c.nome;
}

TEST(Mudancas, JSONComAsChavesEOmissoes) {
  ScMud apaga{.k = "patients", .id = "p1", .v = "", .h = m2, .n = 1, .a = {{"", m1}}, .d = m1};
  EXPECT_EQ(scMudJSON(apaga), R"({"k":"patients","id":"p1","v":null,"h":")" + m2 + R"(","n":1,"a":{"":")" + m1 + R"("}})");
  ScMud antiga{.k = "appts", .id = "a<1>", .v = "[1, 2]"};
  // The id is escaped but v goes in as it stands, space included; h is written even when empty,
  // unlike the other unset fields.
  EXPECT_EQ(scMudJSON(antiga), R"({"k":"appts","id":"a\u003c1\u003e","v":[1, 2],"h":""})");
  ScMud cheia{.k = "_arq", .id = "x", .v = "1", .h = m3, .n = 1, .b = m1, .p = {{".a", m3}}, .q = {{".a", "0123456789ab"}},
              .r = m2, .a = {{".a", m1}}, .d = m1};
  EXPECT_EQ(scMudJSON(cheia), R"({"k":"_arq","id":"x","v":1,"h":")" + m3 + R"(","n":1,"b":")" + m1 + R"(","p":{".a":")" +
                                  m3 + R"("},"q":{".a":"0123456789ab"},"r":")" + m2 + R"(","a":{".a":")" + m1 +
                                  R"("},"d":")" + m1 + R"("})");
  EXPECT_EQ(scMudDeJSON(*scMudJSON(cheia)), cheia);
  EXPECT_FALSE(scMudJSON({.k = "patients", .id = "p1", .v = "{\"a\":"}));
}

// The record's bytes travel untouched: 1.50 stays 1.50, nothing gets escaped or re-spaced.
TEST(Mudancas, ValorAtravessaByteABytePeloJSON) {
  // The literal is split after \xA8 because the hex escape would otherwise take the b that follows
  // as one more digit.
  const std::string registro =
      "{\"valor\":1.50,\"e\":1e0,\"obs\":\"<x>\",\"amp\":\"&\",\"linha\":\"a\xE2\x80\xA8" "b\", \"z\" : [ -0 ]}";
  ScMud m{.k = "patients", .id = "p1", .v = registro, .h = m1, .n = 1, .b = m1};
  auto texto = scMudJSON(m);
  ASSERT_TRUE(texto);
  EXPECT_NE(texto->find(registro), std::string::npos);
  auto volta = scMudDeJSON(*texto);
  ASSERT_TRUE(volta);
  EXPECT_EQ(volta->v, registro);
  EXPECT_EQ(*volta, m);

  // Python reads the change as JSON, with the record's value and literals as they were
  std::string arq = apoio::pastaTemporaria("mud") + "/mud.json";
  std::ofstream(arq, std::ios::binary) << *texto;
  // Reading numbers as str keeps their spelling, so 1.50 turned into 1.5 would fail here; it is
  // also why n is compared with '1'.
  const char* script =
      "import json,sys\n"
      "m=json.load(open(sys.argv[1],encoding='utf-8'),parse_float=str,parse_int=str)\n"
      "v=m['v']\n"
      "ok=v['valor']=='1.50' and v['e']=='1e0' and v['obs']=='<x>' and v['linha']=='a\\u2028b' and v['z']==['-0']\n"
      "sys.exit(0 if ok and m['n']=='1' and sorted(m)==['b','h','id','k','n','v'] else 1)";
  EXPECT_EQ(apoio::rodar({apoio::python3(), "-c", script, arq}).status, 0) << *texto;
}

TEST(Mudancas, LeituraRecusaTiposErrados) {
  // A null h reads as empty, an unknown key is skipped, and v loses the blanks around it but keeps
  // those inside.
  EXPECT_EQ(scMudDeJSON(R"( {"k":"a","id":"1","v" : {"x": 1.0 } ,"h":null,"n":1,"extra":[1]} )"),
            (ScMud{.k = "a", .id = "1", .v = R"({"x": 1.0 })", .n = 1}));
  EXPECT_EQ(scMudDeJSON(R"({"k":"a","v":1,"v":null})")->v, "null");  // the last one counts
  const char* ruins[] = {"[1]", "{\"k\":1}", "{\"n\":\"1\"}", "{\"n\":1.5}", "{\"p\":[1]}", "{\"p\":{\"a\":1}}",
                         "{\"a\":\"x\"}", "{\"h\":true}", "{\"k\":\"a\"", "{\"n\":99999999999999999999}"};
  for (const char* r : ruins) EXPECT_FALSE(scMudDeJSON(r)) << r;
}
}  // namespace
