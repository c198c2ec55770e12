// The sync engine's entries that the data routes call: full replacements with the mass-deletion
// guard, and the page's record edits.
#include <gtest/gtest.h>

#include "data/mudancas.hpp"
#include "sync/pagina.hpp"
#include "sync/troca.hpp"
#include "tests/data/apoio_dados.hpp"

namespace {
std::map<std::string, Colecao> guardado(int pacientes, std::vector<std::string> configs = {}) {
  std::map<std::string, Colecao> r;
  // Indexing creates the collection, so each one exists even when it stays empty.
  for (auto k : colecoesDados) r[std::string(k)];
  for (int i = 0; i < pacientes; ++i) r["patients"]["p" + std::to_string(i)] = "{}";
  for (auto& c : configs) r["config"][c] = "{}";
  return r;
}

// The range is half open: docCom(20, 100) holds p20 to p99, so against 100 stored patients p0 to
// p19 are missing. docCom(0, 0) gives an empty patients collection, which is not the same as
// leaving the collection out.
std::string docCom(int de, int ate, std::string extra = "") {
  std::string ps;
  for (int i = de; i < ate; ++i) ps += (ps.empty() ? "" : ",") + ("\"p" + std::to_string(i) + "\":{}");
  return R"({"formato":"tavik-dados","dados":{"patients":{)" + ps + "}" + extra + "}}";
}

// Works on a data folder of its own. guardarPacientes takes sincTrava around aplicarMudancasDe,
// while pagina calls its entry without holding the lock.
struct Sinc : apoio::PastaDeDados {
  void ligarSinc(bool ligada) {
    escrever("Nuvem/sinc.json", ligada ? R"({"ligada": true})" : R"({"ligada": false})");
    // The state file is written behind the engine's back, so it is told to forget what it knew,
    // and only after the file is in place.
    scEsquecer();
  }
  void guardarPacientes(int n) {
    std::vector<Mudanca> ms;
    for (int i = 0; i < n; ++i) ms.push_back({"patients", "p" + std::to_string(i), R"({"n":1.50})"});
    std::lock_guard s(sincTrava);
    ASSERT_TRUE(aplicarMudancasDe(banco(), ms, 0, "tavik"));
  }
  // The role defaults to the account holder, so a test names one only when it wants an edit to be
  // limited.
  Resultado<ResultadoPagina> pagina(std::vector<MudancaPagina> e, std::string papel = "titular") {
    return aplicarMudancasDaPaginaComo(banco(), e, 1, papel);
  }
};
}  // namespace

// The limit is a fifth of what is stored, and exactly a fifth still passes: 20 of 100 is fine, 21
// of 100 is too many. A document or a collection that is missing or unreadable counts as deleting
// everything, while a record present with the value null is not a deletion.
TEST(TrocaApagaDemais, UmQuintoPassaMaisQueIssoNao) {
  struct {
    const char* nome;
    int guardados;
    std::string doc;
    int apaga, total;
    bool demais;
  } casos[] = {
      {"faltam 20 de 100", 100, docCom(20, 100), 20, 100, false},
      {"faltam 21 de 100", 100, docCom(21, 100), 21, 100, true},
      {"falta 1 de 3", 3, docCom(1, 3), 1, 3, true},
      {"faltam todos", 3, docCom(5, 6), 3, 3, true},
      {"sem coleção de pacientes", 4, R"({"dados":{}})", 4, 4, true},
      {"dados nulo", 2, R"({"dados":null})", 2, 2, true},
      {"nenhum guardado", 0, docCom(0, 0), 0, 0, false},
      {"registro nulo conta como presente", 1, R"({"dados":{"patients":{"p0":null}}})", 0, 1, false},
      {"coleção ilegível conta tudo", 5, R"({"dados":{"patients":{},"wa":[1]}})", 5, 5, true},
      {"documento ilegível", 5, "{", 5, 5, true},
  };
  for (auto& c : casos) {
    auto r = trocaApagaDemais(guardado(c.guardados), c.doc);
    EXPECT_EQ(r.apaga, c.apaga) << c.nome;
    EXPECT_EQ(r.total, c.total) << c.nome;
    EXPECT_EQ(r.demais, c.demais) << c.nome;
  }
  // settings of this computer are not counted, except when nothing can be read
  auto g = guardado(10, {"sopro", "nanopix", "alliage", "copias", "equipe"});
  auto r = trocaApagaDemais(g, docCom(0, 10));
  EXPECT_EQ(r.total, 11);
  EXPECT_EQ(r.apaga, 1);
  EXPECT_EQ(trocaApagaDemais(g, "x").total, 15);
}

TEST_F(Sinc, ComSincronizacaoLigadaRecusaApagarDemaisENadaGrava) {
  guardarPacientes(10);
  ligarSinc(true);
  // The text of the file is kept so that the refusal can be shown to leave it unchanged to the
  // byte.
  std::string arquivo = ler("dados.json");
  // p0, p1 and p2 are missing, 3 of 10, which is more than the 2 that a fifth allows.
  auto r = gravarDadosTroca(banco(), docCom(3, 10), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 409);
  EXPECT_EQ(r.error().msg,
            "O Tavik não gravou: esta troca dos dados apagaria 3 de 10 registros de uma vez e, com a "
            "sincronização ligada, eles sairiam também dos outros computadores e do celular. Nada foi mudado. "
            "Feche e abra o Tavik de novo; se o aviso voltar, fale com o suporte");
  EXPECT_EQ(ler("dados.json"), arquivo);

  // 2 of 10 is exactly a fifth, so it passes without being forced. The next call removes the 8
  // that are left and gets through only because its last argument is true.
  ASSERT_TRUE(gravarDadosTroca(banco(), docCom(2, 10), false));
  EXPECT_FALSE(registro("patients", "p1"));
  ASSERT_TRUE(gravarDadosTroca(banco(), docCom(0, 0), true)) << "forced";
  EXPECT_FALSE(registro("patients", "p5"));
}

TEST_F(Sinc, DesligadaOuEstacaoGravaSemContar) {
  // Each replacement below empties the collection, so the patients are stored again before the
  // next case. Otherwise there would be nothing to delete and the guard would pass anyway.
  guardarPacientes(5);
  ASSERT_TRUE(gravarDadosTroca(banco(), docCom(0, 0), false)) << "no sync state file";
  guardarPacientes(5);
  ligarSinc(false);
  ASSERT_TRUE(gravarDadosTroca(banco(), docCom(0, 0), false));
  guardarPacientes(5);
  ligarSinc(true);
  EXPECT_TRUE(scLigada());
  // The state file still says that sync is on. The role alone makes scLigada false, and with it
  // the guard no longer applies.
  gancho::papel = [] { return std::string("estacao"); };
  EXPECT_FALSE(scLigada());
  ASSERT_TRUE(gravarDadosTroca(banco(), docCom(0, 0), false));
  EXPECT_FALSE(registro("patients", "p0"));
}

// A field the page did not change since inicio keeps the stored value, and one it did change takes
// the page's. This goes down into objects and into lists whose items have an id. If the page
// changed "num" in an "end" that the store has since dropped, the result is "end" with "num"
// alone, because "rua" was not the page's change.
TEST(JuntarPagina, TresViasParteAParte) {
  struct {
    const char* nome;
    // inicio is the copy the page started from, meu is what it sends now and atual is what is
    // stored at this moment.
    std::string colecao, inicio, meu, atual;
    // Empty means that no merge is possible, as when one of the sides is not an object.
    std::optional<std::string> esperado;
    // For the reception, a history absent from inicio is not joined: the page's [3] replaces the
    // stored [2], where another role would get [2,3].
    bool recepcao = false;
  } casos[] = {
      {"campos diferentes", "patients", R"({"a":1,"b":1})", R"({"a":2,"b":1})", R"({"a":1,"b":3})", R"({"a":2,"b":3})"},
      {"o mesmo campo: vale a página", "patients", R"({"a":1})", R"({"a":2})", R"({"a":5})", R"({"a":2})"},
      {"campo tirado pela página", "patients", R"({"a":1,"b":1})", R"({"b":1})", R"({"a":1,"b":1,"c":9})",
       R"({"b":1,"c":9})"},
      {"campo novo da página", "patients", R"({"a":1})", R"({"a":1,"n":[1.50]})", R"({"a":3})",
       R"({"a":3,"n":[1.50]})"},
      {"ordem e brancos não mudam nada", "patients", R"({"a":{"x":1,"y":2}})", R"({ "a" : { "y":2, "x":1 } })",
       R"({"z":0,"a":{"x":7}})", R"({"a":{"x":7},"z":0})"},
      {"um lado que não é objeto", "patients", R"({"a":1})", "[1]", R"({"a":1})", std::nullopt},
      {"o guardado não é objeto", "patients", R"({"a":1})", R"({"a":2})", "null", std::nullopt},
      {"campos de dentro diferentes", "patients", R"({"end":{"rua":"A","num":"1"}})",
       R"({"end":{"rua":"A","num":"2"}})", R"({"end":{"rua":"B","num":"1"}})", R"({"end":{"num":"2","rua":"B"}})"},
      {"o recipiente do que a página mudou volta da página", "patients", R"({"end":{"rua":"A","num":"1"},"x":1})",
       R"({"end":{"rua":"A","num":"2"},"x":1})", R"({"x":1})", R"({"end":{"num":"2"},"x":1})"},
      {"item de lista com id", "appts", R"({"i":[{"id":"a","v":1},{"id":"b","v":1}]})",
       R"({"i":[{"id":"a","v":2},{"id":"b","v":1}]})", R"({"i":[{"id":"a","v":1},{"id":"b","v":3}]})",
       R"({"i":[{"id":"a","v":2},{"id":"b","v":3}]})"},
      {"o histórico junta as duas entradas novas", "patients", R"({"registro":[{"t":1,"d":"a"}]})",
       R"({"registro":[{"t":1,"d":"a"},{"t":3,"d":"c"}]})", R"({"registro":[{"t":1,"d":"a"},{"t":2,"d":"b"}]})",
       R"({"registro":[{"d":"a","t":1},{"d":"b","t":2},{"d":"c","t":3}]})"},
      {"o histórico das consultas é hist", "appts", R"({"hist":[1]})", R"({"hist":[1,3]})", R"({"hist":[1,2]})",
       R"({"hist":[1,2,3]})"},
      {"registro fora dos pacientes não junta", "appts", R"({"registro":[1]})", R"({"registro":[1,3]})",
       R"({"registro":[1,2]})", R"({"registro":[1,3]})"},
      {"histórico que só a página mudou", "patients", R"({"registro":[1]})", R"({"registro":[1,3]})",
       R"({"registro":[1]})", R"({"registro":[1,3]})"},
      {"histórico que a página não mexeu", "patients", R"({"registro":[1],"a":1})", R"({"registro":[1],"a":2})",
       R"({"registro":[1,2],"a":1})", R"({"a":2,"registro":[1,2]})"},
      {"histórico novo dos dois lados", "patients", R"({})", R"({"registro":[3]})", R"({"registro":[2]})",
       R"({"registro":[2,3]})"},
      {"a recepção sem histórico no início não junta", "patients", R"({})", R"({"registro":[3]})",
       R"({"registro":[2]})", R"({"registro":[3]})", true},
      {"conflitos dos dois lados ficam, os guardados primeiro", "patients",
       R"({"a":1})", R"({"a":2,"_conflitos":[{"id":"cf-2","quando":"2"}]})",
       R"({"a":1,"_conflitos":[{"id":"cf-1","quando":"1"}]})",
       R"({"_conflitos":[{"id":"cf-1","quando":"1"},{"id":"cf-2","quando":"2"}],"a":2})"},
  };
  // The results are compared as text, so the rows also fix its form: keys in order, no spaces, and
  // numbers as they were written, such as 1.50.
  for (auto& c : casos)
    EXPECT_EQ(juntarPagina(c.colecao, c.inicio, c.meu, c.recepcao, c.atual), c.esperado) << c.nome;
}

TEST_F(Sinc, EdicoesDaPagina) {
  {
    std::lock_guard s(sincTrava);
    // The lock is held only while the records are stored, and the block ends before the first call
    // to pagina.
    ASSERT_TRUE(aplicarMudancasDe(banco(), {{"patients", "p1", R"({"nome":"Ana","tel":"1"})"},
                                   {"patients", "p2", R"({"nome":"Bia"})"},
                                   {"config", "agendaLink", R"({"on":true})"},
                                   {"acessos", "ac1", R"({"ev":[{"id":"e1","n":1}]})"}},
                                  0, "tavik"));
  }
  // another window changed the name; this one changes the phone from the old copy
  ASSERT_TRUE(pagina({{"patients", "p1", R"({"nome":"Ana Maria","tel":"1"})", R"({"nome":"Ana","tel":"1"})"}}));
  // The value "null" deletes the record.
  ASSERT_TRUE(pagina({{"patients", "p2", "null", R"({"nome":"Bia"})"}}));
  // This batch comes from a window with old copies. The phone of p1 is joined with the new name,
  // the edit of the deleted p2 is dropped, and a dentist's change to agendaLink is not taken. p3
  // has an empty start because it is new.
  auto r = pagina({
      {"patients", "p1", R"({"nome":"Ana","tel":"2"})", R"({"nome":"Ana","tel":"1"})"},
      {"patients", "p2", R"({"nome":"Bia B"})", R"({"nome":"Bia"})"},
      {"config", "agendaLink", R"({"on":false})", R"({"on":true})"},
      {"acessos", "ac1", R"({"ev":[{"id":"e2","n":1}]})", R"({"ev":[]})"},
      {"patients", "p3", R"({"nome":"Caio"})", ""},
  }, "dentista");
  ASSERT_TRUE(r);
  std::vector<std::string> juntados;
  // An empty v stands for a deleted record and is printed as "null". Only records that ended up
  // different from what the page sent are returned, so p3, stored as sent, is not among them.
  for (auto& j : r->juntados) juntados.push_back(j.k + "/" + j.id + "=" + (j.v.empty() ? "null" : j.v));
  EXPECT_EQ(juntados, (std::vector<std::string>{
                          R"(patients/p1={"nome":"Ana Maria","tel":"2"})",
                          "patients/p2=null",
                          R"(config/agendaLink={"on":true})",
                          R"(acessos/ac1={"ev":[{"id":"e1","n":1},{"id":"e2","n":1}]})",
                      }));
  EXPECT_EQ(registro("patients", "p1"), R"({"nome":"Ana Maria","tel":"2"})");
  EXPECT_FALSE(registro("patients", "p2")) << "the deletion stands";
  EXPECT_EQ(registro("config", "agendaLink"), R"({"on":true})");
  EXPECT_EQ(registro("patients", "p3"), R"({"nome":"Caio"})");

  // the account holder does change the booking link
  ASSERT_TRUE(pagina({{"config", "agendaLink", R"({"on":false})", R"({"on":true})"}}));
  EXPECT_EQ(registro("config", "agendaLink"), R"({"on":false})");
  // a reception edit is refused while no reception filter is there
  ASSERT_TRUE(pagina({{"patients", "p1", R"({"nome":"X"})", ""}}, "recepcao"));
  // The call above succeeds although the edit is refused, so only the stored record shows that
  // nothing changed.
  EXPECT_EQ(registro("patients", "p1"), R"({"nome":"Ana Maria","tel":"2"})");
}

TEST_F(Sinc, EdicaoDaPaginaComFalhaNaoAplicaNada) {
  // Makes the atomic write fail, so the edit gets as far as saving and stops there.
  ambiente.definir("TAVIK_TESTE_FALHA", "escreverAtomico.escrever:erro");
  auto r = pagina({{"patients", "p1", "{}", ""}});
  ASSERT_FALSE(r);
  ambiente.tirar("TAVIK_TESTE_FALHA");
  // Neither the record in memory nor the file may show the edit: a change that was not saved must
  // not be visible.
  EXPECT_FALSE(registro("patients", "p1"));
  EXPECT_FALSE(existe("dados.json"));
}

TEST_F(Sinc, LigadaAcordaOLacoAposUmaEdicao) {
  // A wait of zero takes a wake-up left over from earlier, so the one seen after the edit can only
  // come from that edit.
  scAcordar.esperar(std::chrono::milliseconds(0));
  ligarSinc(true);
  ASSERT_TRUE(pagina({{"fin", "f1", "1", ""}}));
  EXPECT_TRUE(scAcordar.esperar(std::chrono::milliseconds(0)));
  ligarSinc(false);
  ASSERT_TRUE(pagina({{"fin", "f1", "2", ""}}));
  // The earlier successful wait used up its signal, so false here means that an edit with sync off
  // did not raise a new one.
  EXPECT_FALSE(scAcordar.esperar(std::chrono::milliseconds(0)));
}
