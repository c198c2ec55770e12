/*
 * Checks scJuntar, the merge of a local record with an incoming one, against a table of cases and
 * then for agreement between two replicas. Each row gives both versions, the marks the sender had
 * seen and the metadata of the two sides, and the loop compares the merged value, metadata, flags
 * and conflicts with those expected. Conflict ids are recomputed in Python, so the C++ code does
 * not confirm itself. The merge can move the clock kept in scEstado, so the tests hold sincTrava
 * throughout and start the table from, and leave behind, an empty state.
 */
#include "sync/juntar.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "sync/marcas.hpp"
#include "sync/partes.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/sync/apoio_sinc.hpp"

namespace {
const char U = scSeparador;
const std::string C = "c0ffee00c0ffee00c0ffee00", D = "d00d00d00d00d00d00d00d00";
// A mark is 13 digits of milliseconds, a 6-digit counter and the 24-character id of the computer
// that made it. The widths are fixed, so comparing the texts compares the times. From mC1 to mD4
// they are one second apart and alternate between C and D; m0 is older than all of them.
const std::string mC1 = "1734000000000000000" + C, mD2 = "1734000001000000000" + D, mC3 = "1734000002000000000" + C,
                  mD4 = "1734000003000000000" + D, m0 = "1733000000000000000" + D;
// The hours of mC1, mD2, mC3 and mD4 at -03:00, written out by hand so that the expected
// "_conflitos" texts do not depend on scMarcaHora.
const std::string h1 = "2024-12-12T07:40:00-03:00", h2 = "2024-12-12T07:40:01-03:00",
                  h3 = "2024-12-12T07:40:02-03:00", h4 = "2024-12-12T07:40:03-03:00";

// A loss the merge must report: the part's path, the losing JSON text, then the losing and the
// winning mark. {".a", "\"R\"", mD2, mC3} says that "R", written at mD2, lost to an edit made at
// mC3. excluido marks an edit lost to a deletion, whose valor is "null".
struct Perda {
  std::string caminho{}, valor{}, perdeu{}, venceu{};
  bool excluido = false;
};

// local and chegou are JSON texts, with nullopt for no record; some rows use "null" or an empty
// text to check that these count as absent too. chave matters beyond the id: in patients a
// conflict is also written into the record, in appts it is only returned. eles holds, by part, the
// newest mark the sender had seen, which tells a concurrent change from a later one.
struct Caso {
  std::string nome{}, chave{};
  std::optional<std::string> local{}, chegou{};
  ScMapa eles{};
  ScJuntarCom com;
  std::optional<std::string> valor{};  // "{id}" stands for the first conflict's id
  ScMeta meta{};
  bool mudou = false, reemitir = false;
  std::vector<Perda> perdas{};
};

std::string substituir(std::string s, const std::string& id) {
  // The conflict id is derived from the marks, so rows write "{id}" and it is filled in here. The
  // search starts again from the beginning each time and ends only because an id does not itself
  // contain "{id}".
  for (size_t p; (p = s.find("{id}")) != std::string::npos;) s.replace(p, 4, id);
  return s;
}

TEST(Juntar, TabelaDosCasos) {
  const std::string registro = ".registro";
  // The mark a union gets: one counter step after the later of the two sides and a "+" after the
  // id, so mC3 gives 1734000002000, 000001, C, "+". The two union rows put mC3 on opposite sides
  // and expect this same mark, so both computers arrive at it.
  const std::string derivada = "1734000002000000001" + C + "+";
  // The summary of the value that a local edit replaced. It lets the merge see that an incoming
  // "velho" is only the text from before that edit, so "novo" stays without a conflict even though
  // the arrival's mark, mD4, is newer.
  const std::string qVelho = scResumoParte('v', "\"velho\"", true);
  // The letter in each name groups the rows: A, both sides are objects and merge part by part; B,
  // at least one is not an object, so the whole value wins or loses; C, a deletion meets a live
  // record; D, a live record meets a local deletion; E, nothing is here yet; F, both are deleted.
  // In the second A row the sender knew .a only up to mC1, so mD2 and mC3 are concurrent: the
  // later "L" stays and "R" is kept as a conflict.
  const std::vector<Caso> casos = {
      {"A: a chegada mais nova vence", "patients/p1", R"({"a":1,"b":1})", R"({"b":1,"a":2})", {{".a", mC1}},
       {.L = {.b = mC1}, .M = {.b = mC1, .p = {{".a", mD2}}}},
       R"({"b":1,"a":2})", {.b = mC1, .p = {{".a", mD2}}}, true, false, {}},
      {"A: mudanças simultâneas num paciente", "patients/p1", R"({"a":"L","b":1})", R"({"a":"R","b":1})", {{".a", mC1}},
       {.L = {.b = mC1, .p = {{".a", mC3}}}, .M = {.b = mC1, .p = {{".a", mD2}}}},
       R"({"_conflitos":[{"campo":"a","de":")" + D + R"(","id":"{id}","quando":")" + h2 + R"(","valor":"R","venceu":")" +
           h3 + R"("}],"a":"L","b":1})",
       {.b = mC1, .p = {{".a", mC3}}}, true, true, {{".a", "\"R\"", mD2, mC3}}},
      {"A: numa consulta o conflito não entra no registro", "appts/a1", R"({"a":"L","b":1})", R"({"a":"R","b":1})",
       {{".a", mC1}}, {.L = {.b = mC1, .p = {{".a", mC3}}}, .M = {.b = mC1, .p = {{".a", mD2}}}},
       R"({"a":"L","b":1})", {.b = mC1, .p = {{".a", mC3}}}, false, true, {{".a", "\"R\"", mD2, mC3}}},
      {"A: marcas iguais, valores diferentes: fica o local, sem conflito", "patients/p1", R"({"a":1})", R"({"a":2})",
       {{".a", m0}}, {.L = {.b = mC1}, .M = {.b = mC1}}, R"({"a":1})", {.b = mC1}, false, true, {}},
      {"A: de um instantâneo não se reemite", "patients/p1", R"({"a":1})", R"({"a":2})", {},
       {.L = {.b = mC1}, .M = {.b = mC1}, .instantaneo = true}, R"({"a":1})", {.b = mC1}, false, false, {}},
      {"A: adições simultâneas ao prontuário se unem", "patients/p1", R"({"registro":[{"t":1,"x":"a"}]})",
       R"({"registro":[{"t":2,"x":"b"}]})", {{registro, mC1}},
       {.L = {.b = mC1, .p = {{registro, mC3}}}, .M = {.b = mC1, .p = {{registro, mD2}}, .q = {{registro, "aaaaaaaaaaaa"}}}},
       R"({"registro":[{"t":1,"x":"a"},{"t":2,"x":"b"}]})", {.b = mC1, .p = {{registro, derivada}}}, true, true, {}},
      {"A: a união vinda de lá leva o resumo dela", "appts/a1", R"({"hist":[{"t":1}]})", R"({"hist":[{"t":2}]})",
       {{".hist", mC1}},
       {.L = {.b = mC1, .p = {{".hist", mD2}}}, .M = {.b = mC1, .p = {{".hist", mC3}}, .q = {{".hist", "bbbbbbbbbbbb"}}}},
       R"({"hist":[{"t":1},{"t":2}]})", {.b = mC1, .p = {{".hist", derivada}}, .q = {{".hist", "bbbbbbbbbbbb"}}}, true,
       true, {}},
      {"A: mudança antiga que traz o valor de antes da edição daqui", "patients/p1", R"({"a":"novo"})",
       R"({"a":"velho"})", {}, {.L = {.b = mC1, .p = {{".a", mC3}}, .q = {{".a", qVelho}}}, .M = {.b = mD4}, .legado = true},
       R"({"a":"novo"})", {.b = mD4, .p = {{".a", mC3}}, .q = {{".a", qVelho}}}, false, true, {}},
      {"A: mudança antiga mais nova em tudo", "patients/p1", R"({"a":1,"b":1})", R"({"a":2,"b":2})", {},
       {.L = {.b = mC1, .p = {{".a", mC3}}}, .M = {.b = mD4}, .legado = true},
       R"({"a":2,"b":2})", {.b = mD4}, true, false, {}},
      // rebuilt from the parts, the value equals the incoming one, but it is sent again all the same
      {"A: a parte some de um lado", "patients/p1", R"({"a":1,"b":{"c":1}})", R"({"a":1})", {},
       {.L = {.b = mC1}, .M = {.b = mC1, .p = {{".b", mD2}}}},
       R"({"a":1})", {.b = mC1, .p = {{".b", mD2}}}, true, true, {}},
      {"A: um objeto apagado lá volta pelo que mudou aqui depois", "patients/p1", R"({"a":1,"b":{"c":2}})", R"({"a":1})",
       {{".b", mC1}, {std::string(".b") + U + ".c", mC1}},
       {.L = {.b = mC1, .p = {{std::string(".b") + U + ".c", mC3}}}, .M = {.b = mC1, .p = {{".b", mD2}, {std::string(".b") + U + ".c", mD2}}}},
       R"({"_conflitos":[{"campo":"b.c","de":")" + D + R"(","id":"{id}","quando":")" + h2 + R"(","valor":null,"venceu":")" +
           h3 + R"("}],"a":1,"b":{"c":2}})",
       {.b = mC1, .p = {{".b", mD2}, {std::string(".b") + U + ".c", mC3}}}, true, true,
       {{std::string(".b") + U + ".c", "null", mD2, mC3}}},
      {"B: duas listas JSON, sem sinal de que um lado não viu o outro", "patients/p1", "[1,2]", "[3]", {{"", mC1}},
       {.L = {.b = mC1}, .M = {.b = mD2}}, "[3]", {.b = mD2}, true, false, {}},
      {"B: duas listas JSON, a chegada não tinha visto a daqui", "patients/p1", "[1,2]", "[3]", {{"", m0}},
       {.L = {.b = mC1}, .M = {.b = mD2}}, "[3]", {.b = mD2}, true, false, {{"", "[1,2]", mC1, mD2}}},
      {"B: a daqui é mais nova", "patients/p1", "[1,2]", "[3]", {}, {.L = {.b = mD4}, .M = {.b = mC1}}, "[1,2]",
       {.b = mD4}, false, false, {}},
      {"B: antiga, de outro computador", "patients/p1", "7", "{\"a\":1}", {}, {.L = {.b = mC1}, .M = {.b = mD2}, .legado = true},
       "{\"a\":1}", {.b = mD2}, true, false, {{"", "7", mC1, mD2}}},
      {"C: exclusão que não viu edições de dois computadores", "patients/p1", R"({"a":1,"b":2})", std::nullopt, {{"", mC1}},
       {.L = {.b = mC1, .p = {{".a", mD2}, {".b", mC3}}}, .M = {.b = mD4, .x = mC1}}, std::nullopt,
       {.b = mD4, .x = mC1}, true, false, {{"", "null", mC3, mD4, true}, {"", "null", mD2, mD4, true}}},
      {"C: exclusão mais nova de quem nunca teve a parte editada aqui", "patients/p1", R"({"a":1,"b":2})", std::nullopt,
       {{".a", mC1}}, {.L = {.b = mC1, .p = {{".b", mC3}}}, .M = {.b = mD4, .x = mD4}}, std::nullopt,
       {.b = mD4, .x = mD4}, true, false, {{"", "null", mC3, mD4, true}}},
      {"C: exclusão mais velha que a edição daqui: reemite", "patients/p1", R"({"a":1})", "null", {},
       {.L = {.b = mC1, .p = {{".a", mC3}}}, .M = {.b = mD2, .x = "0"}}, std::nullopt, {.b = mD2, .x = "0"}, true, true,
       {{"", "null", mC3, mD2, true}}},
      {"C: exclusão mais velha que a recriação daqui", "patients/p1", R"({"a":1})", std::nullopt, {},
       {.L = {.b = mC3, .d = mD2}, .M = {.b = mD2, .x = mC1}}, R"({"a":1})", {.b = mC3, .d = mD2}, false, false, {}},
      {"D: recriação de quem não viu a exclusão", "patients/p1", std::nullopt, R"({"a":1})", {},
       {.L = {.b = mD2, .x = mC1}, .M = {.b = mC3}}, std::nullopt, {.b = mD2, .x = mC1}, false, true, {}},
      {"D: recriação de quem viu a exclusão", "patients/p1", std::nullopt, R"({"a":1})", {{"", mD2}},
       {.L = {.b = mD2, .x = mC1}, .M = {.b = mC3}}, R"({"a":1})", {.b = mC3, .d = mD2}, true, false, {}},
      {"D: recriação com d", "patients/p1", "", R"({"a":1})", {}, {.L = {.b = mD2, .x = mC1}, .M = {.b = mC1, .d = mD4}},
       R"({"a":1})", {.b = mC1, .d = mD4}, true, true, {}},
      {"E: registro novo", "patients/p1", std::nullopt, R"({"a":1})", {}, {.M = {.b = mD2}}, R"({"a":1})", {.b = mD2},
       true, false, {}},
      {"E: registro novo mais velho que a marca daqui", "patients/p1", std::nullopt, R"({"a":1})", {},
       {.L = {.b = mC3}, .M = {.b = mD2}}, std::nullopt, {.b = mC3}, false, false, {}},
      {"F: excluído dos dois lados", "patients/p1", std::nullopt, std::nullopt, {},
       {.L = {.b = mC1, .x = "0"}, .M = {.b = mD2, .r = mC3, .x = mC1}}, std::nullopt, {.b = mD2, .r = mC3, .x = mC1},
       false, false, {}},
      {"F: o local mais novo fica", "patients/p1", std::nullopt, "null", {},
       {.L = {.b = mD4, .x = mC1}, .M = {.b = mD2, .x = mC3}}, std::nullopt, {.b = mD4, .x = mC1}, false, false, {}},
  };
  std::lock_guard g(sincTrava);
  // A clock left over from another test could be ahead of the marks used here and spoil the check
  // after the loop.
  scEstado = {};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = scJuntar(c.chave, c.local, c.chegou, c.eles, c.com);
    // Fatal, because the loop below indexes r.conflitos by the row's own count.
    ASSERT_EQ(r.conflitos.size(), c.perdas.size());
    std::string primeiro;
    for (size_t i = 0; i < c.perdas.size(); ++i) {
      const Perda& p = c.perdas[i];
      // Computed only from the key, the part's path and the losing mark; neither the winner nor
      // the record's text enters into it.
      std::string id = apoio::idConflitoDoPython(c.chave, p.caminho, p.perdeu);
      if (i == 0) primeiro = id;
      // Compared by position, so a row must list its losses in the order the merge returns them:
      // for the deletion that missed two edits, the one at mC3 comes before the one at mD2.
      EXPECT_EQ(r.conflitos[i].id, id);
      EXPECT_EQ(r.conflitos[i].valor, p.valor);
      EXPECT_EQ(r.conflitos[i].quando, scMarcaHora(p.perdeu));
      EXPECT_EQ(r.conflitos[i].venceu, scMarcaHora(p.venceu));
      EXPECT_EQ(r.conflitos[i].excluido, p.excluido);
    }
    EXPECT_EQ(r.valor.has_value(), c.valor.has_value());
    if (r.valor && c.valor) {
      // Text equality, so key order counts: the first row expects "b" before "a" because the
      // result is the arrival's own text. Where a conflict is added, "_conflitos" comes first,
      // since the keys are then sorted.
      EXPECT_EQ(*r.valor, substituir(*c.valor, primeiro));
    }
    EXPECT_EQ(r.meta, c.meta);
    // In these rows mudou follows the record's value and not its metadata: the first F row takes
    // the arrival's newer metadata and still expects false.
    EXPECT_EQ(r.mudou, c.mudou);
    // Independent of mudou: when both sides hold equal marks but different values, the local text
    // stays as it is and is nevertheless sent again. The same disagreement coming from a snapshot
    // is not.
    EXPECT_EQ(r.reemitir, c.reemitir);
  }
  // the derived mark of a union is observed by the clock: the next mark made here is after it
  EXPECT_EQ(scEstado.relMs, 1734000002000);
  // 1734000002000 with counter 1 is exactly the union's mark. Rows with mD4, a second later, did
  // not move the clock, so scJuntar advances it for marks it derives and not for those it merely
  // receives.
  EXPECT_EQ(scEstado.relC, 1);
  scEstado = {};
}
}  // namespace

namespace {
// Two computers that merge the same loss make the same conflict, and their lists unite into one.
TEST(Juntar, AMesmaPerdaEmDuasReplicasEhUmConflito) {
  std::lock_guard g(sincTrava);
  ScJuntarCom com{.L = {.b = mC1, .p = {{".a", mC3}}}, .M = {.b = mC1, .p = {{".a", mD2}}}};
  auto a = scJuntar("patients/p1", R"({"a":"L","n":1})", R"({"a":"R","n":1})", {{".a", mC1}}, com);
  // The same merge as above with the keys of both records in the other order, as another computer
  // may hold them. The ids must still be equal, or one loss would appear twice after the replicas
  // exchange records.
  auto b = scJuntar("patients/p1", R"({"n":1,"a":"L"})", R"({"n":1,"a":"R"})", {{".a", mC1}}, com);
  ASSERT_EQ(a.conflitos.size(), 1u);
  ASSERT_EQ(b.conflitos.size(), 1u);
  EXPECT_EQ(a.conflitos[0].id, b.conflitos[0].id);
  EXPECT_EQ(a.conflitos[0].id, apoio::idConflitoDoPython("patients/p1", ".a", mD2));
  // The lists are read back from the merged patient records and united by id, so the two copies of
  // the loss collapse into one entry.
  auto uniao = scUnirConflitos(scConflitosDe(*a.valor), scConflitosDe(*b.valor));
  EXPECT_EQ(uniao.size(), 1u);
  EXPECT_TRUE(uniao.contains(a.conflitos[0].id));
  scEstado = {};
}
}  // namespace
