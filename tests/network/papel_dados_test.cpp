// The reception's share of the clinic data: the cut of each record and of whole documents, and the
// merge of what a reception saves with what is stored; the whole-document merges against a real
// store in a folder of the test's own.
#include <gtest/gtest.h>
#include <httplib.h>

#include "data/dados.hpp"
#include "data/ganchos_dados.hpp"
#include "data/rotas_dados.hpp"
#include "network/papel_dados.hpp"
#include "tests/network/apoio_rede.hpp"

namespace {
// The 14 clinical members, each with a value.
std::string clinicoCompleto() {
  // Built from chavesClinicas itself, so a key added there enters the test without an edit here.
  // The result has no braces: the caller splices it after other members of an object.
  std::string r;
  // r is empty just on the first pass, so the comma goes before each later member and none trails.
  for (auto c : chavesClinicas) r += std::string(r.empty() ? "" : ",") + "\"" + std::string(c) + "\":[\"x\"]";
  return r;
}

// A conflict entry about one field: conflito("tel") gives {"campo":"tel","id":"cf-tel"}. The name
// goes in unescaped, so it must hold no quote or backslash.
std::string conflito(const std::string& campo) { return R"({"campo":")" + campo + R"(","id":"cf-)" + campo + "\"}"; }
}  // namespace

// Texts are compared byte for byte. A record that is cut comes back with its own members in key
// order, which is why "_conflitos" precedes "lab" in the expected text, while numbers keep their
// spelling, as in 1.50.
TEST(PapelDados, CorteDoPaciente) {
  // The conflict rows fix how a field name is matched: with the limit, "lab", "lab[1]" and "lab.x"
  // all count as the laboratory and go, while "laboratorio" merely starts the same and stays.
  // Entries with an empty field or that are not objects go too.
  struct {
    const char* nome;
    std::string paciente;
    // The income-only limit. On a patient it bears on the laboratory costs and the conflicts about
    // them; the clinical cut applies with or without it.
    bool limitado;
    std::string esperado;
  } casos[] = {
      {"os 14 membros clínicos saem; o resto passa com os seus bytes", "{\"nome\":\"Ana\",\"saldo\":1.50," + clinicoCompleto() + "}",
       false, R"({"nome":"Ana","saldo":1.50})"},
      {"docs e fpLinks só com os orçamentos", R"({"docs":[{"tipo":"exame","id":"a"},{"tipo":"orcamento","id":"1"},7],"fpLinks":[{"tipo":"foto"}]})",
       false, R"({"docs":[{"tipo":"orcamento","id":"1"}],"fpLinks":[]})"},
      {"docs que não é lista sai", R"({"docs":{"a":1},"nome":"Ana"})", false, R"({"nome":"Ana"})"},
      {"conflitos clínicos e de docs escondidos, o de fpLinks e o de outro campo à vista",
       R"({"_conflitos":[)" + conflito("anamnese") + "," + conflito("docs[d1]") + "," + conflito("teeth.11") + "," +
           conflito("fpLinks[f1]") + "," + conflito("tel") + R"(,{"campo":""},"x"]})",
       false, R"({"_conflitos":[)" + conflito("fpLinks[f1]") + "," + conflito("tel") + "]}"},
      {"nenhum conflito à vista: o membro sai", R"({"_conflitos":[)" + conflito("evol") + "]}", false, "{}"},
      {"o custo do laboratório sai com o limite", R"({"lab":[{"id":1,"custo":90,"nome":"coroa"}],"_conflitos":[)" +
           conflito("lab") + "," + conflito("lab[1]") + "," + conflito("lab.x") + "," + conflito("laboratorio") + "]}",
       true, R"({"_conflitos":[)" + conflito("laboratorio") + R"(],"lab":[{"id":1,"nome":"coroa"}]})"},
      {"sem o limite o custo fica", R"({"lab":[{"id":1,"custo":90}],"_conflitos":[)" + conflito("lab") + "]}", false,
       R"({"_conflitos":[)" + conflito("lab") + R"(],"lab":[{"id":1,"custo":90}]})"},
      {"laboratório que não é lista de objetos sai com o limite", R"({"lab":[1],"nome":"A"})", true, R"({"nome":"A"})"},
  };
  for (auto& c : casos) {
    auto [v, fica] = registroParaRecepcao("patients", "p1", c.paciente, c.limitado);
    // In this table a patient is trimmed but not withheld, even when nothing but "{}" is left of
    // it.
    EXPECT_TRUE(fica) << c.nome;
    EXPECT_EQ(v, c.esperado) << c.nome;
  }
  // The space inside the list shows that the text itself comes back, not a rewritten copy.
  EXPECT_EQ(pacienteParaRecepcao("[1, 2]"), "[1, 2]") << "not an object: unchanged";
}

// Covers the records that may be withheld whole, the expenses, and the two config records that
// carry secrets. A record of no concern to the cut keeps even its odd spacing, as the appts row
// shows.
TEST(PapelDados, CorteDeOutrosRegistros) {
  struct {
    const char* nome;
    std::string k, id, registro;
    bool limitado;
    std::string esperado;
    // False means that the record does not go out at all, and esperado is then left unread.
    bool fica;
  } casos[] = {
      {"despesa escondida com o limite", "fin", "f1", R"({"tipo":"despesa","v":10})", true, "", false},
      {"receita à vista com o limite", "fin", "f2", R"({"tipo":"receita","v":10})", true, R"({"tipo":"receita","v":10})", true},
      {"despesa à vista sem o limite", "fin", "f1", R"({"tipo":"despesa"})", false, R"({"tipo":"despesa"})", true},
      {"registro apagado passa", "fin", "f1", "null", true, "null", true},
      {"outra coleção passa", "appts", "a1", R"({ "h" : 1 })", true, R"({ "h" : 1 })", true},
      {"priv sai do link da agenda em qualquer profundidade", "config", "agendaLink",
       R"({"id":"agendaLink","priv":1,"porProf":{"pr1":{"priv":"x","url":"u"}},"l":[{"priv":2,"a":1}]})", false,
       R"({"id":"agendaLink","l":[{"a":1}],"porProf":{"pr1":{"url":"u"}}})", true},
      {"o link da agenda sem id também é cortado", "config", "agendaLink", R"({"priv":1,"on":true})", false,
       R"({"on":true})", true},
      {"segredos da área do colega saem", "config", "areaColega",
       R"({"id":"areaColega","ligs":{"a":{"s":"seg","n":1},"b":2},"convites":{"c":{"k":"chave","n":2}}})", false,
       R"({"convites":{"c":{"n":2}},"id":"areaColega","ligs":{"a":{"n":1},"b":2}})", true},
      {"ligs que não é objeto sai, nulo fica", "config", "areaColega", R"({"id":"areaColega","ligs":[1],"convites":null})",
       false, R"({"convites":null,"id":"areaColega"})", true},
      {"registro privado que não é objeto não vai", "config", "agendaLink", "[1]", false, "", false},
      {"outra configuração passa", "config", "perfil", R"({"id":"perfil","pixChave":"k"})", false,
       R"({"id":"perfil","pixChave":"k"})", true},
  };
  for (auto& c : casos) {
    auto [v, fica] = registroParaRecepcao(c.k, c.id, c.registro, c.limitado);
    EXPECT_EQ(fica, c.fica) << c.nome;
    // The text that comes with a withheld record is not part of the contract, so it is compared
    // just for records that stay.
    if (c.fica) {
      EXPECT_EQ(v, c.esperado) << c.nome;
    }
  }
  // a hostile record nested as deep as the codec allows is walked without recursion
  std::string fundo = std::string(9990, '[') + R"({"priv":1,"a":2})" + std::string(9990, ']');
  // The outer object, 9990 lists and the inner object make 9992 levels, and the "priv" at the very
  // bottom must still be found and taken out.
  auto [v, fica] = configParaRecepcao("agendaLink", R"({"x":)" + fundo + "}");
  ASSERT_TRUE(fica);
  EXPECT_EQ(v, R"({"x":)" + std::string(9990, '[') + R"({"a":2})" + std::string(9990, ']') + "}");
  std::string demais = std::string(20000, '[') + std::string(20000, ']');
  // A private record that cannot be read cannot be cut either, so it is withheld instead of going
  // out with its secrets.
  EXPECT_FALSE(configParaRecepcao("agendaLink", R"({"x":)" + demais + "}").second) << "deeper than the codec reads";
}

// Feeds registroDaRecepcao what a reception saved and what is stored. As the reception is not
// shown the clinical part, its absence from the save must not be taken as a deletion: those
// members come back from the stored record, and clinical values the save brings are discarded.
TEST(PapelDados, PacienteSalvoPelaRecepcao) {
  // The exam and the photo are items hidden from the reception; they stand on both sides of the
  // budget in the stored list, so that the result shows whether each kept its place.
  const std::string exame = R"({"id":"A","tipo":"exame"})", foto = R"({"id":"B","tipo":"foto"})";
  // Same id, different v: the result tells which version of the budget won.
  const std::string orc1 = R"({"id":"1","tipo":"orcamento","v":1})", orc1b = R"({"id":"1","tipo":"orcamento","v":2})";
  const std::string orc2 = R"({"id":"2","tipo":"orcamento","v":9})";
  // The first row traced: stored docs A, 1, B and saved docs 1 (v 2), 2 give A, 1 (v 2), B, 2. A
  // save with no docs member at all, as in the "Bia" row, removes the stored budgets just as an
  // empty list does.
  const std::string guardado = R"({"docs":[)" + exame + "," + orc1 + "," + foto +
                               R"(],"evol":[{"t":1}],"nome":"Ana","registro":[{"t":1,"d":"a"}],"teeth":{"11":{"c":1}}})";
  struct {
    const char* nome;
    // An empty guardado means that the patient did not exist before, while "{}" is a stored
    // patient with no members. A salvo of "null" is a request to delete.
    std::string salvo, guardado, esperado;
  } casos[] = {
      {"orçamentos trocados entre os itens retidos; os novos no fim",
       R"({"nome":"Ana","docs":[)" + orc1b + "," + orc2 + "]}", guardado,
       R"({"docs":[)" + exame + "," + orc1b + "," + foto + "," + orc2 +
           R"(],"evol":[{"t":1}],"nome":"Ana","registro":[{"t":1,"d":"a"}],"teeth":{"11":{"c":1}}})"},
      {"docs vazio tira só os orçamentos", R"({"nome":"Ana","docs":[]})", guardado,
       R"({"docs":[)" + exame + "," + foto + R"(],"evol":[{"t":1}],"nome":"Ana","registro":[{"t":1,"d":"a"}],"teeth":{"11":{"c":1}}})"},
      {"os clínicos voltam do guardado e os que ele não tem saem",
       R"({"nome":"Bia","teeth":{"11":{"c":9}},"perio":[1],"evol":null})", guardado,
       R"({"docs":[)" + exame + "," + foto + R"(],"evol":[{"t":1}],"nome":"Bia","registro":[{"t":1,"d":"a"}],"teeth":{"11":{"c":1}}})"},
      {"histórico: as entradas novas vão depois das guardadas",
       R"({"nome":"Ana","registro":[{"d":"a","t":1},{"t":2,"d":"nova"},{"t":2,"d":"nova"},"texto"]})",
       R"({"registro":[{"t":1,"d":"a"}]})",
       R"({"nome":"Ana","registro":[{"t":1,"d":"a"},{"t":2,"d":"nova"},{"t":2,"d":"nova"}]})"},
      {"um orçamento repetido vale o último, no lugar do primeiro",
       R"({"docs":[{"id":"3","tipo":"orcamento","v":1},{"id":"4","tipo":"orcamento"},{"id":"3","tipo":"orcamento","v":2}]})",
       "{}", R"({"docs":[{"id":"3","tipo":"orcamento","v":2},{"id":"4","tipo":"orcamento"}]})"},
      {"paciente novo sem listas fica sem elas", R"({"nome":"Caio","docs":[{"tipo":"exame"}]})", "",
       R"({"docs":[],"nome":"Caio"})"},
      {"paciente novo", R"({"nome":"Caio"})", "", R"({"nome":"Caio"})"},
      {"apagar o que tem clínico: fica como está", "null", guardado, guardado},
      {"apagar o que tem item que não é orçamento: fica", "null", R"({ "docs" : [ {"tipo":"rx"} ] })",
       R"({ "docs" : [ {"tipo":"rx"} ] })"},
      {"apagar o que só tem orçamentos e clínicos vazios: apaga", "null",
       R"({"docs":[)" + orc1 + R"(],"evol":[],"anamnese":{},"rx":"","teeth":null})", "null"},
  };
  for (auto& c : casos) {
    auto [v, vale] = registroDaRecepcao("patients", "p1", c.salvo, !c.guardado.empty(), false, c.guardado);
    // A deletion turned down because of clinical content still counts as valid; it shows in the
    // value, which is the stored text unchanged. Empty lists, objects, strings and null do not
    // hold a deletion back.
    EXPECT_TRUE(vale) << c.nome;
    EXPECT_EQ(v, c.esperado) << c.nome;
  }
  // The first argument is the saved history and the second the stored one; the result is what the
  // save adds. Entries missing from the save are not reported, since stored history is not removed
  // this way.
  EXPECT_EQ(registroNovas("[]", "[1]"), std::vector<std::string>{});
  EXPECT_EQ(registroNovas(R"([{"a":1.0},{"a":1}])", R"([{"a":1}])"), std::vector<std::string>{R"({"a":1.0})"})
      << "numbers compare as written";
}

// Two kinds of answer are checked: a save refused outright, with the stored text handed back, and
// a save accepted after its protected members were put back from the stored record.
TEST(PapelDados, LimiteDaRecepcaoEConfiguracoesIntocaveis) {
  // Both the stored and the new record are tested for being an expense: with the limit, turning an
  // expense into income is refused just like turning income into an expense.
  const std::string receita = R"({"tipo":"receita","v":1})", despesa = R"({"tipo":"despesa","v":1})";
  // This profile has Pix members and no clinic header, and the next one the reverse, so that each
  // reason for refusing a deletion is tested alone.
  const std::string comPix = R"({"id":"perfil","pixChave":"chave","pixNome":"Clínica","hIni":"08:00"})";
  const std::string clinica = R"({"cidade":"Recife","clinica":"Sorriso","hIni":"08:00","id":"perfil","tel":"1"})";
  // In the laboratory row, id 7.0 matches the stored 7 and regains its cost of 120; "8" is text
  // and does not match the number 8, so the 5 it brought is dropped; 9 is new and loses its 1. In
  // the Pix row, pixCidade goes because the stored profile has none, while the edited hIni stays.
  struct {
    const char* nome;
    std::string k, id, salvo;
    bool existia, limitado;
    std::string guardado, esperado;
    // False means refused: the caller gets the stored text back, or an empty one when there was no
    // record.
    bool vale;
  } casos[] = {
      {"criar despesa com o limite", "fin", "f1", despesa, false, true, "", "", false},
      {"criar receita com o limite", "fin", "f1", receita, false, true, "", receita, true},
      {"mudar despesa com o limite", "fin", "f1", receita, true, true, despesa, despesa, false},
      {"apagar despesa com o limite", "fin", "f1", "null", true, true, despesa, despesa, false},
      {"receita vira despesa com o limite", "fin", "f1", despesa, true, true, receita, receita, false},
      {"apagar receita com o limite", "fin", "f1", "null", true, true, receita, "null", true},
      {"despesa sem o limite", "fin", "f1", despesa, true, false, receita, despesa, true},
      {"custos do laboratório voltam; item novo sem custo", "patients", "p1",
       R"({"lab":[{"id":7.0,"n":"a"},{"id":"8","custo":5},{"id":9,"custo":1}]})", true, true,
       R"({"lab":[{"id":7,"custo":120},{"id":8,"custo":50}]})",
       R"({"lab":[{"custo":120,"id":7.0,"n":"a"},{"id":"8"},{"id":9}]})", true},
      {"laboratório ilegível volta do guardado", "patients", "p1", R"({"lab":"x"})", true, true,
       R"({"lab":[{"id":1,"custo":3}]})", R"({"lab":[{"id":1,"custo":3}]})", true},
      {"recepcao intocável", "config", "recepcao", R"({"fin":""})", true, false, R"({"fin":"receb"})",
       R"({"fin":"receb"})", false},
      {"agendaLink intocável", "config", "agendaLink", "null", true, false, R"({"on":1})", R"({"on":1})", false},
      {"areaColega intocável", "config", "areaColega", "{}", false, false, "", "", false},
      {"Pix volta do guardado", "config", "perfil", R"({"id":"perfil","pixChave":"outra","pixCidade":"X","hIni":"09:00"})",
       true, false, comPix, R"({"hIni":"09:00","id":"perfil","pixChave":"chave","pixNome":"Clínica"})", true},
      {"cabeçalho da clínica volta do guardado", "config", "perfil",
       R"({"id":"perfil","clinica":"Outra","email":"x@y","hIni":"09:00"})", true, false, clinica,
       R"({"cidade":"Recife","clinica":"Sorriso","hIni":"09:00","id":"perfil","tel":"1"})", true},
      {"cabeçalho da clínica só no perfil", "config", "outro", R"({"clinica":"Outra"})", true, false,
       R"({"clinica":"Sorriso"})", R"({"clinica":"Outra"})", true},
      {"perfil com cabeçalho não se apaga", "config", "perfil", "null", true, false, clinica, clinica, false},
      {"logos intocáveis", "config", "logos", R"({"id":"logos","clinica":"outro"})", true, false,
       R"({"id":"logos","clinica":"logo"})", R"({"id":"logos","clinica":"logo"})", false},
      {"materiais intocáveis", "mat", "m1", R"({"nome":"Lima"})", true, false, R"({"nome":"Lima 15"})",
       R"({"nome":"Lima 15"})", false},
      {"material novo recusado", "mat", "m2", R"({"nome":"Lima"})", false, false, "", "", false},
      {"material não se apaga", "mat", "m1", "null", true, false, R"({"nome":"Lima 15"})", R"({"nome":"Lima 15"})", false},
      {"configuração com Pix não se apaga", "config", "perfil", "null", true, false, comPix, comPix, false},
      {"configuração sem Pix se apaga", "config", "perfil", "null", true, false, R"({"pixChave":""})", "null", true},
  };
  for (auto& c : casos) {
    auto [v, vale] = registroDaRecepcao(c.k, c.id, c.salvo, c.existia, c.limitado, c.guardado);
    EXPECT_EQ(vale, c.vale) << c.nome;
    // Compared on refusals too, unlike in the test of the cut: a refused save must return the
    // stored text intact.
    EXPECT_EQ(v, c.esperado) << c.nome;
  }
  // Takes the id as JSON text: numbers of equal value are one id, a number and a string are not,
  // and text that does not parse stands for itself.
  EXPECT_EQ(idCanon("7.0"), idCanon("7"));
  EXPECT_NE(idCanon("7"), idCanon("\"7\""));
  EXPECT_EQ(idCanon("{"), "{");
}

// A whole document is cut collection by collection, with the limit read from the document's own
// config. With "receb" there, f1 goes and f2 stays; a1 keeps its members in the order z, a because
// an untouched record passes as it is.
TEST(PapelDados, DocumentoDaRecepcao) {
  struct {
    const char* nome;
    std::string doc;
    // Empty when no view can be made: dados is missing, or patients or config is neither an object
    // nor null. The whole document is then refused rather than passed uncut.
    std::optional<std::string> esperado;
  } casos[] = {
      {"pacientes que não é objeto", R"({"dados":{"patients":[1]}})", std::nullopt},
      {"sem dados", R"({"formato":"tavik-dados"})", std::nullopt},
      {"config ilegível", R"({"dados":{"config":"x"}})", std::nullopt},
      {"corte com o limite que o documento traz",
       R"({"rev":3,"dados":{"patients":{"p1":{"nome":"A","evol":[1]}},"fin":{"f1":{"tipo":"despesa"},"f2":{"tipo":"receita"}},)"
       R"("config":{"recepcao":{"fin":"receb"},"agendaLink":{"priv":1,"a":2},"x":[1]},"appts":{"a1":{"z":1,"a":2}}}})",
       R"({"dados":{"appts":{"a1":{"z":1,"a":2}},"config":{"agendaLink":{"a":2},"recepcao":{"fin":"receb"},"x":[1]},)"
       R"("fin":{"f2":{"tipo":"receita"}},"patients":{"p1":{"nome":"A"}}},"rev":3})"},
      {"coleções nulas passam", R"({"dados":{"patients":null,"config":null}})", R"({"dados":{"config":null,"patients":null}})"},
  };
  for (auto& c : casos) EXPECT_EQ(dadosParaRecepcao(c.doc), c.esperado) << c.nome;
}

namespace {
// The counter gives each store a folder of its own, so two stores made in one test do not read
// each other's data.
struct DadosGuardados : apoio::PastaDaRede {
  int pastas = 0;
  // A folder of its own holding this data file, open now; its store.
  Banco& guardarArquivo(const std::string& arquivo) {
    PcEstado e;
    e.modo = 1;
    e.base = local;
    e.pasta = e.perfil = local + "/dados" + std::to_string(++pastas);
    std::filesystem::create_directories(e.pasta);
    std::ofstream(e.pasta + "/dados.json", std::ios::binary) << arquivo;
    // The file has to be there before the state is published, since the store opened next is to
    // load it. The temporary stream above closes at the end of its statement, so the text is
    // already on disk.
    pcPublicar(e);
    // A further call publishes another folder, so a test that makes two stores goes on with the
    // newest reference.
    return *bancoAberto();
  }
  // Takes the collections as JSON text and puts them in the envelope of a data file, at revision
  // 1.
  Banco& guardar(const std::string& dados) {
    return guardarArquivo(R"({"formato":"tavik-dados","rev":1,"dados":)" + dados + "}");
  }
};
}  // namespace

// The limit holds for "receb"; with "tudo", or with no reception record at all, it does not.
TEST_F(DadosGuardados, SoReceitasGravado) {
  EXPECT_FALSE(recepcaoSoRecGravado(guardar(R"({"config":{"recepcao":{"fin":"tudo"}}})")));
  EXPECT_FALSE(recepcaoSoRecGravado(guardar(R"({"config":{}})")));
  EXPECT_TRUE(recepcaoSoRecGravado(guardar(R"({"config":{"recepcao":{"fin":"receb"}}})")));
  EXPECT_TRUE(recepcaoSoRecGravado(guardarArquivo("{estragado"))) << "data that does not load: the limited view";
}

// The agenda link belongs to the store: whatever a saved document says of it, the stored link
// wins. It is put back when changed or missing, with "config" created if need be.
TEST_F(DadosGuardados, DocumentoDoDentistaComOLinkGuardado) {
  Banco& b = guardar(R"({"config":{"agendaLink":{"on":true,"priv":{"t":1}}}})");
  struct {
    const char* nome;
    // An empty esperado stands for the document itself, unchanged to the byte.
    std::string doc, esperado;
  } casos[] = {
      {"link igual passa byte a byte", R"({"dados":{"config":{"agendaLink":{ "priv" : {"t":1}, "on":true }}},"b": 1})", ""},
      {"1 e 1.0 não são o mesmo link", R"({"dados":{"config":{"agendaLink":{"priv":{"t":1.0},"on":true}}}})",
       R"({"dados":{"config":{"agendaLink":{"on":true,"priv":{"t":1}}}}})"},
      {"link mudado volta ao guardado", R"({"dados":{"config":{"agendaLink":{"on":false}}}})",
       R"({"dados":{"config":{"agendaLink":{"on":true,"priv":{"t":1}}}}})"},
      {"link tirado volta", R"({"dados":{"patients":{}}})", R"({"dados":{"config":{"agendaLink":{"on":true,"priv":{"t":1}}},"patients":{}}})"},
  };
  for (auto& c : casos) {
    auto r = dadosComLinkGravado(b, c.doc);
    ASSERT_TRUE(r) << c.nome;
    // The first row has the link's members in another order and with other spacing, yet equal in
    // content, so the document must not be rewritten. With 1.0 in place of 1 the links differ and
    // the stored one is written in.
    EXPECT_EQ(*r, c.esperado.empty() ? c.doc : c.esperado) << c.nome;
  }
  EXPECT_FALSE(dadosComLinkGravado(b, R"({"dados":[]})"));

  // With no link stored, the same rule works the other way: a document without one passes
  // untouched, odd space included, and one that brings a link loses it.
  Banco& semLink = guardar(R"({"config":{}})");
  const std::string doc = R"({"dados":{"config":{"x":1} }})";
  EXPECT_EQ(dadosComLinkGravado(semLink, doc).value_or(""), doc);
  EXPECT_EQ(dadosComLinkGravado(semLink, R"({"dados":{"config":{"agendaLink":{"on":1}}}})").value_or(""),
            R"({"dados":{"config":{}}})");
}

TEST_F(DadosGuardados, DocumentoSalvoPelaRecepcao) {
  // The limit comes from this stored "receb", not from the "tudo" that the reception sends below;
  // otherwise a reception could lift its own limit.
  Banco& b = guardar(
      R"({"patients":{"p1":{"nome":"Ana","evol":[1]},"p2":{"nome":"Bia"},"p3":{"nome":"Caio","docs":[{"tipo":"rx"}]}},)"
      R"("fin":{"f1":{"tipo":"despesa"},"f2":{"tipo":"receita"},"f3":{"tipo":"receita"}},)"
      R"("config":{"recepcao":{"fin":"receb"},"perfil":{"pixChave":"k"},"outra":{"a":1}},"appts":{"a1":{"h":1}}})");
  // what the reception saw, with its edits: p1 renamed, p2 and p3 left out, f3 and "outra" deleted
  auto r = dadosDaRecepcao(b, R"({"formato":"tavik-dados","dados":{"patients":{"p1":{"nome":"Ana Maria"}},)"
                              R"("fin":{"f2":{"tipo":"receita","v":2},"f4":{"tipo":"despesa"}},)"
                              R"("config":{"recepcao":{"fin":"tudo"}},"appts":{"a2":{"h":2}}}})");
  ASSERT_TRUE(r);
  // p1 regains evol under its new name; p2 goes, having nothing clinical, while p3 stays for its
  // hidden rx. f1 stays because the reception could not see it, f3 is deleted, and the new expense
  // f4 is refused. The profile survives for its Pix key, "outra" does not, and a2 takes the place
  // of a1.
  EXPECT_EQ(*r, R"({"dados":{"appts":{"a2":{"h":2}},"config":{"perfil":{"pixChave":"k"},"recepcao":{"fin":"receb"}},)"
                R"("fin":{"f1":{"tipo":"despesa"},"f2":{"tipo":"receita","v":2}},)"
                R"("patients":{"p1":{"evol":[1],"nome":"Ana Maria"},"p3":{"nome":"Caio","docs":[{"tipo":"rx"}]}}},)"
                R"("formato":"tavik-dados"})");
  EXPECT_FALSE(dadosDaRecepcao(b, "[]"));

  // the materials stay as stored, whether the reception sent them changed, new or not at all
  Banco& comMateriais = guardar(R"({"mat":{"m1":{"nome":"Lima 15"}}})");
  // The last variant has no "mat" member at all; all three must give the same stored materials.
  for (const std::string mat : {R"(,"mat":{"m1":{"nome":"Lima 25"},"m2":{"nome":"Nova"}})", R"(,"mat":{})", ""}) {
    auto m = dadosDaRecepcao(comMateriais, R"({"dados":{"appts":{})" + mat + "}}");
    EXPECT_EQ(m.value_or(""), R"({"dados":{"appts":{},"mat":{"m1":{"nome":"Lima 15"}}}})") << mat;
  }
}

// GET "/dados" of a reception login is its view made record by record as the document goes out:
// the bytes of the view of the whole document, with and without the income-only limit.
TEST_F(DadosGuardados, DocumentoDaRecepcaoSaiEmPedacosComoAVistaDoInteiro) {
  Roteador roteador;
  dadosRotas(roteador);
  // The hooks are globals, so they are tied to a local object: its destructor clears them even
  // when an ASSERT leaves the test early, and later tests do not inherit them.
  struct Ganchos {
    Ganchos() {
      // Makes any request count as a reception login, so no session has to be set up.
      gancho::papelDoPedido = [](const Pedido&) { return std::string("recepcao"); };
      gancho::recepcaoSoRecGravado = recepcaoSoRecGravado;
      gancho::registroParaRecepcao = [](const std::string& k, const std::string& id, const std::string& registro,
                                        bool soReceitas) -> std::optional<std::string> {
        auto [v, fica] = registroParaRecepcao(k, id, registro, soReceitas);
        // The hook says "withheld" with an empty optional where registroParaRecepcao says it with
        // a false flag.
        return fica ? std::optional(std::move(v)) : std::nullopt;
      };
    }
    ~Ganchos() {
      gancho::papelDoPedido = nullptr;
      gancho::recepcaoSoRecGravado = nullptr;
      gancho::registroParaRecepcao = nullptr;
    }
  } ganchos;
  for (std::string fin : {"receb", "tudo"}) {
    Banco& b = guardar(
        R"({"patients":{"p1":{"nome":"Ana","evol":[1]},"p2":{"nome":"Bia","lab":[{"id":1,"custo":9}]}},)"
        R"("fin":{"f1":{"tipo":"despesa"},"f2":{"tipo":"receita"},"f3":{"tipo":"despesa"}},)"
        R"("config":{"recepcao":{"fin":")" + fin + R"("},"agendaLink":{"priv":1,"a":2},"x":[1]},)"
        R"("appts":{"a1":{"z":1,"a":2}}})");
    std::string inteiro;
    {
      // Loading and writing out happen under one hold of the lock, so inteiro is a single state of
      // the store; the block ends before the route runs.
      std::lock_guard g(b.trava);
      ASSERT_TRUE(bancoCarregar(b));
      inteiro = bancoJSON(b);
    }
    httplib::Request q;
    q.method = "GET";
    q.path = "/dados";
    Pedido p(q, nullptr);
    httplib::Response r;
    roteador.servir(p, r);
    ASSERT_EQ(r.status, 200) << fin;
    // Checked before the call below, as calling an empty std::function throws.
    ASSERT_TRUE(r.content_provider_) << fin << ": the view goes out as it is made";
    std::string corpo;
    httplib::DataSink saida;
    // The comma expression appends the piece and then yields true, which tells the provider that
    // the sink took it and more may follow.
    saida.write = [&corpo](const char* d, size_t n) { return corpo.append(d, n), true; };
    r.content_provider_(0, r.content_length_, saida);
    // The record-by-record path and the whole-document path must agree to the byte, so a change to
    // the cut made in just one of them fails here.
    EXPECT_EQ(corpo, dadosParaRecepcao(inteiro).value_or("")) << fin;
    // The announced length has to be that of the cut view, not of the stored document: httplib
    // sends it as Content-Length, and a wrong value would leave the client with a broken body.
    EXPECT_EQ(corpo.size(), r.content_length_) << fin;
    // Checked apart from the comparison above, which would also pass if both paths let the same
    // clinical member through.
    EXPECT_EQ(corpo.find("evol"), std::string::npos) << fin;
    // One comparison for both rounds: the expense f1 must be absent with "receb" and present with
    // "tudo".
    EXPECT_EQ(corpo.find("\"f1\"") == std::string::npos, fin == "receb") << corpo;
  }
}
