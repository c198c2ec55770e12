// The page-edit merge in the real program: POST "/dados/mudar" from old copies of the records, as
// the account holder, a dentist and the reception (the login's role as the account record holds
// it), with what the program stored read back through its own routes.
#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>

#include "base/resumo.hpp"
#include "data/json_exato.hpp"
#include "network/papel_dados.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/data/apoio_dados.hpp"

namespace {
// The member of a JSON object, compact; nothing when absent.
std::optional<std::string> membroDe(const std::string& objeto, const std::string& nome) {
  // The value comes back as JSON text, so a string keeps its quotes. Text that can't be split into
  // members gives the same nothing as an absent member.
  auto ms = jsonExato::membros(objeto);
  if (!ms) return std::nullopt;
  auto m = jsonExato::porNome(std::move(*ms));
  auto it = m.find(nome);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// A test gets a program of its own, but the cases of the table below share one, so their record
// ids must not collide. Two cases do reuse "agendaLink": both first store {"on":true} without a
// v0, which replaces whatever is there.
struct ProgramaPagina : testing::Test {
  apoio::Tavik t;

  void SetUp() override { ASSERT_TRUE(t.iniciar()) << t.log(); }

  // The role of the signed-in login, as a sign-in leaves it in the account record.
  void papel(const std::string& p) {
    // The file is rewritten while the program runs, and the tests count on the next request being
    // judged by the new role. An empty role writes an object without "papel", which stands for the
    // account holder.
    apoio::escreverArquivo(t.base() + "/Conta/conta.json", p.empty() ? "{}" : R"({"papel":")" + p + "\"}");
  }
  httplib::Result pedir(const std::string& metodo, const std::string& caminho, const std::string& corpo = "") {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    // The key is read from the program's folder at each request, so the tests need no sign-in step
    // of their own.
    httplib::Headers h = {{"X-Tavik", apoio::lerTudo(t.base() + "/sessao.chave")}};
    if (metodo == "GET") return c.Get(caminho, h);
    return c.Post(caminho, h, corpo, "application/json");
  }
  // The reply's "juntados", compact.
  std::string mudar(const std::string& mudancas) {
    auto r = pedir("POST", "/dados/mudar", R"({"salvo_em":1700000000000,"mudancas":)" + mudancas + "}");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "sem resposta");
    // "?" marks a missing reply or one without "juntados", so that it can't be taken for "[]", the
    // answer when the page needs no correction. The EXPECT above records a failure but doesn't
    // stop the test.
    return r ? membroDe(r->body, "juntados").value_or("?") : "?";
  }
  // The stored record as the account holder reads it, byte for byte.
  std::optional<std::string> registro(const std::string& k, const std::string& id) {
    // Reading switches the login to the account holder and leaves it so, because the reception
    // would get only its filtered view. A test that goes on as the reception must call papel again
    // afterwards.
    papel("");
    auto r = pedir("GET", "/dados");
    EXPECT_TRUE(r && r->status == 200);
    auto dados = membroDe(r ? r->body : "", "dados");
    auto col = dados ? membroDe(*dados, k) : std::nullopt;
    return col ? membroDe(*col, id) : std::nullopt;
  }
};
}  // namespace

TEST_F(ProgramaPagina, EdicoesDeCopiasAntigas) {
  // A case sends antes, then mudancas under its role, and compares the reply and the stored text.
  // In t1 the page drops a from its copy {a,b} while c was added to the stored record, so the
  // outcome is {b,c}. Texts are compared exactly: the merged records expected here have sorted
  // keys, while t10, stored without a merge, keeps the page's order of b before a.
  struct {
    const char* nome;
    std::vector<std::string> antes;  // requests of the account holder, in order
    std::string papel, mudancas, juntados;
    std::string k, id;
    // Nothing here means that the record must be absent, as after the deletion in t3.
    std::optional<std::string> guardado;
  } casos[] = {
      {"a página tira um campo enquanto outro foi acrescentado noutro lugar",
       {R"([{"k":"patients","id":"t1","v":{"a":1,"b":1}}])",
        R"([{"k":"patients","id":"t1","v":{"a":1,"b":1,"c":9},"v0":{"a":1,"b":1}}])"},
       "", R"([{"k":"patients","id":"t1","v":{"b":1},"v0":{"a":1,"b":1}}])",
       R"([{"id":"t1","k":"patients","v":{"b":1,"c":9}}])", "patients", "t1", R"({"b":1,"c":9})"},
      {"o mesmo campo mudado dos dois lados: a página vale só nesse caminho",
       {R"([{"k":"patients","id":"t2","v":{"nome":"A","end":{"rua":"X","num":"1"}}}])",
        R"([{"k":"patients","id":"t2","v":{"nome":"B","end":{"rua":"Y","num":"1"}},"v0":{"nome":"A","end":{"rua":"X","num":"1"}}}])"},
       "", R"([{"k":"patients","id":"t2","v":{"nome":"A","end":{"rua":"Z","num":"1"}},"v0":{"nome":"A","end":{"rua":"X","num":"1"}}}])",
       R"([{"id":"t2","k":"patients","v":{"end":{"num":"1","rua":"Z"},"nome":"B"}}])", "patients", "t2",
       R"({"end":{"num":"1","rua":"Z"},"nome":"B"})"},
      {"registro apagado enquanto isso: a exclusão fica",
       {R"([{"k":"patients","id":"t3","v":{"a":1}}])", R"([{"k":"patients","id":"t3","v":null,"v0":{"a":1}}])"},
       "", R"([{"k":"patients","id":"t3","v":{"a":2},"v0":{"a":1}}])", R"([{"id":"t3","k":"patients","v":null}])",
       "patients", "t3", std::nullopt},
      {"acesso que não está guardado é aplicado", {}, "",
       R"([{"k":"acessos","id":"ac9","v":{"ev":[{"id":"e1","n":1}]},"v0":{"ev":[]}}])", "[]", "acessos", "ac9",
       R"({"ev":[{"id":"e1","n":1}]})"},
      {"registro novo sem v0 passa por cima", {R"([{"k":"patients","id":"t5","v":{"x":1}}])"}, "",
       R"([{"k":"patients","id":"t5","v":{"y":2}}])", "[]", "patients", "t5", R"({"y":2})"},
      {"duas entradas no histórico a partir da mesma lista: ficam as duas",
       {R"([{"k":"patients","id":"t6","v":{"registro":[{"t":1}]}}])",
        R"([{"k":"patients","id":"t6","v":{"registro":[{"t":1},{"t":2,"d":"x"}]},"v0":{"registro":[{"t":1}]}}])"},
       "", R"([{"k":"patients","id":"t6","v":{"registro":[{"t":1},{"t":3}]},"v0":{"registro":[{"t":1}]}}])",
       R"([{"id":"t6","k":"patients","v":{"registro":[{"t":1},{"d":"x","t":2},{"t":3}]}}])", "patients", "t6",
       R"({"registro":[{"t":1},{"d":"x","t":2},{"t":3}]})"},
      {"a recepção sem histórico no início: o guardado e a entrada nova, uma vez",
       {R"([{"k":"patients","id":"t7","v":{"nome":"A","registro":[{"t":1}]}}])",
        R"([{"k":"patients","id":"t7","v":{"nome":"A","registro":[{"t":1}],"tel":"1"},"v0":{"nome":"A","registro":[{"t":1}]}}])"},
       "recepcao", R"([{"k":"patients","id":"t7","v":{"nome":"Ana","registro":[{"t":1},{"t":5}]},"v0":{"nome":"A"}}])",
       R"([{"id":"t7","k":"patients","v":{"nome":"Ana","tel":"1"}}])", "patients", "t7",
       R"({"nome":"Ana","registro":[{"t":1},{"t":5}],"tel":"1"})"},
      {"o dentista não muda o link da agenda", {R"([{"k":"config","id":"agendaLink","v":{"on":true}}])"}, "dentista",
       R"([{"k":"config","id":"agendaLink","v":{"on":false},"v0":{"on":true}}])",
       R"([{"id":"agendaLink","k":"config","v":{"on":true}}])", "config", "agendaLink", R"({"on":true})"},
      {"o titular muda o link da agenda", {R"([{"k":"config","id":"agendaLink","v":{"on":true}}])"}, "titular",
       R"([{"k":"config","id":"agendaLink","v":{"on":false},"v0":{"on":true}}])", "[]", "config", "agendaLink",
       R"({"on":false})"},
      {"guardado igual ao v0 a menos da ordem e dos brancos: sem junção",
       {R"([{"k":"patients","id":"t10","v":{"a":1,"b":{"x":1,"y":2}}}])"}, "",
       R"([{"k":"patients","id":"t10","v":{"b":{"x":1,"y":2},"a":2},"v0":{ "b" : { "y" : 2, "x" : 1 }, "a" : 1 }}])",
       "[]", "patients", "t10", R"({"b":{"x":1,"y":2},"a":2})"},
      {"conflitos guardados que a página não manda ficam",
       {R"([{"k":"patients","id":"t11","v":{"a":1,"_conflitos":[{"id":"cf-1","campo":"a","quando":"1"}]}}])",
        R"([{"k":"patients","id":"t11","v":{"a":1,"b":1,"_conflitos":[{"id":"cf-1","campo":"a","quando":"1"}]},"v0":{"a":1}}])"},
       "", R"([{"k":"patients","id":"t11","v":{"a":2},"v0":{"a":1}}])",
       R"([{"id":"t11","k":"patients","v":{"_conflitos":[{"campo":"a","id":"cf-1","quando":"1"}],"a":2,"b":1}}])",
       "patients", "t11", R"({"_conflitos":[{"campo":"a","id":"cf-1","quando":"1"}],"a":2,"b":1})"},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    papel("");
    // Order matters: where there are two requests, the second changes what the first stored, which
    // is what makes the page copy under test an old one. Their merge replies are not compared.
    for (const auto& a : c.antes) mudar(a);
    papel(c.papel);
    // The edit has to come before registro, which puts the role back to the holder's.
    EXPECT_EQ(mudar(c.mudancas), c.juntados);
    EXPECT_EQ(registro(c.k, c.id), c.guardado);
  }
}

TEST_F(ProgramaPagina, RecepcaoNaoTocaNoClinico) {
  std::string clinico;
  // Every clinical member holds its own name, so two swapped members would be noticed, and the
  // literal 1.50, so a number rewritten as 1.5 would change the digest too.
  for (auto c : chavesClinicas)
    clinico += ",\"" + std::string(c) + "\":{\"de\":\"" + std::string(c) + "\",\"n\":1.50}";
  // This document sits inside docs, a member the reception does see, so hiding it takes a filter
  // on the list's elements and not only on the record's members.
  const std::string exame = R"({"id":"A","tipo":"exame"})";
  mudar(R"([{"k":"patients","id":"r1","v":{"nome":"Ana","tel":"1","docs":[)" + exame +
        R"(,{"id":"1","tipo":"orcamento","v":1}])" + clinico + "}}]");
  auto resumos = [&] {
    std::map<std::string, std::string> r;
    auto p = registro("patients", "r1");
    // An absent member is hashed as "-", so one that gets lost changes its digest instead of being
    // skipped.
    for (auto c : chavesClinicas) r[std::string(c)] = hexSHA256(membroDe(p.value_or("{}"), std::string(c)).value_or("-"));
    return r;
  };
  const auto antes = resumos();
  // Without this the comparison at the end could pass on nothing: had evol never been stored, it
  // would hash to the "-" digest both before and after.
  ASSERT_NE(antes.at("evol"), hexSHA256("-"));

  // what the reception sees of the patient is its start; it renames, slips in a clinical member
  // and changes the estimate
  papel("recepcao");
  auto lido = pedir("GET", "/dados");
  ASSERT_TRUE(lido && lido->status == 200);
  auto vista = membroDe(*membroDe(*membroDe(lido->body, "dados"), "patients"), "r1");
  ASSERT_TRUE(vista);
  EXPECT_EQ(*vista, R"({"docs":[{"id":"1","tipo":"orcamento","v":1}],"nome":"Ana","tel":"1"})");
  // The estimate goes from 1 to 2 and the name changes, both of which must be stored. The evol
  // member isn't in the copy the reception read, and must reach neither the reply nor the record.
  const std::string enviado = R"({"docs":[{"id":"1","tipo":"orcamento","v":2}],"evol":"apagado","nome":"Ana Maria","tel":"1"})";
  EXPECT_EQ(mudar(R"([{"k":"patients","id":"r1","v":)" + enviado + R"(,"v0":)" + *vista + "}]"),
            R"([{"id":"r1","k":"patients","v":{"docs":[{"id":"1","tipo":"orcamento","v":2}],"nome":"Ana Maria","tel":"1"}}])")
      << "the view of what was stored, which is not what the page sent";
  // a save whose view is what the page sent answers nothing
  papel("recepcao");
  // There is no v0 this time, so the page's record is not merged against an old copy. Even so it
  // may replace only what the reception sees: the checks below find the exam and the clinical
  // members still there.
  EXPECT_EQ(mudar(R"([{"k":"patients","id":"r1","v":{"docs":[{"id":"1","tipo":"orcamento","v":2}],"nome":"Ana M.","tel":"1"}}])"),
            "[]");

  EXPECT_EQ(resumos(), antes) << "every clinical member byte for byte";
  auto p = registro("patients", "r1");
  // The hidden exam is still in the list, ahead of the estimate as it was first stored, although
  // neither save of the reception mentioned it.
  EXPECT_EQ(membroDe(p.value_or("{}"), "docs"), "[" + exame + R"(,{"id":"1","tipo":"orcamento","v":2}])");
  EXPECT_EQ(membroDe(p.value_or("{}"), "nome"), "\"Ana M.\"");

  // The registro calls above left the holder's role in place, and the holder's feed would not show
  // what is hidden from the reception.
  papel("recepcao");
  auto feed = pedir("GET", "/dados/mudancas?desde=1");
  ASSERT_TRUE(feed && feed->status == 200);
  auto lista = jsonExato::elementos(membroDe(feed->body, "mudancas").value_or("null"));
  // An empty feed would let the loop below pass without checking a single entry.
  ASSERT_TRUE(lista && !lista->empty()) << feed->body;
  for (const auto& m : *lista) {
    auto v = membroDe(m, "v").value_or("null");
    for (auto c : chavesClinicas) EXPECT_FALSE(membroDe(v, std::string(c))) << c << " in " << m;
    // The member check above looks only at the top level of the record. The exam would be nested
    // in docs, so the whole text is searched for it.
    EXPECT_EQ(v.find("exame"), std::string::npos) << m;
  }
}
