// The busy times: the free/busy reply read into local minute texts (clock changes of 2018 checked
// against the system's zone data), the pacing tables, the ownership rules applied to the stored
// record in a real account folder, the service step against tavik-nuvem's scripted answers, and
// the query against the Google fake.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/texto.hpp"
#include "calendar/gagenda_ocupados.hpp"
#include "calendar/gagenda_tarefa.hpp"
#include "sync/local.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/apoio/google.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/calendar/apoio_servico.hpp"

namespace {
using nlohmann::json;
using namespace std::chrono_literals;

// Fixes the process time zone to Sao Paulo for one test and restores the earlier one afterwards.
// tzset() has to follow each change of TZ, because the C library keeps its own converted copy of
// the zone.
struct ComFuso : testing::Test {
  std::string tzAntes;
  // Tells a TZ that was not set from one set to an empty text: the first has to be unset again,
  // the second written back.
  bool tinha = false;
  void SetUp() override {
    // The comma keeps both assignments under the if. The text is copied because the pointer from
    // getenv may stop being valid once setenv changes the variable.
    if (const char* t = std::getenv("TZ")) tinha = true, tzAntes = t;
    ::setenv("TZ", "America/Sao_Paulo", 1);
    ::tzset();
  }
  void TearDown() override {
    if (tinha)
      ::setenv("TZ", tzAntes.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
    // Tests here install clocks that capture a local variable by reference; the clock has to be
    // reset before another test reads it, since that variable is gone by then.
    relogio::definir({});
    gaOcupEsquecer();
  }
};

// Wraps a busy list in the reply shape gaLerFreeBusy reads: calendars, then "primary", then busy.
std::string resposta(const json& busy) {
  return json{{"calendars", {{"primary", {{"busy", busy}}}}}}.dump();
}
json item(const std::string& de, const std::string& ate) { return {{"start", de}, {"end", ate}}; }

using Ocupados = ComFuso;

TEST_F(Ocupados, RespostaDoGoogleEmMinutosLocais) {
  struct Caso {
    const char* nome;
    json busy;
    std::vector<gaIntervalo> esperado;
  };
  // Seconds are cut, so 14:00:30 becomes 14:00. Emptiness is judged on the instants, not on the
  // texts: 16:00:10 to 16:00:50 stays as 13:00-13:00, while equal instants are dropped. On the
  // clock change, 01:50Z is 23:50 at -02 and 02:20Z would read 23:20 at -03, before its start, so
  // the end takes the start's offset and gives 00:20. An end at 03:30Z reads 00:30 at -03, already
  // after 23:30, and stays.
  const std::vector<Caso> casos = {
      {"nada ocupado", json::array(), {}},
      {"ordenado pelo início",
       {item("2031-03-11T17:00:00Z", "2031-03-11T18:30:00Z"), item("2031-03-10T13:00:00-03:00", "2031-03-10T14:00:30-03:00")},
       {{"2031-03-10T13:00", "2031-03-10T14:00"}, {"2031-03-11T14:00", "2031-03-11T15:30"}}},
      {"dentro do mesmo minuto", {item("2031-03-10T16:00:10Z", "2031-03-10T16:00:50Z")},
       {{"2031-03-10T13:00", "2031-03-10T13:00"}}},
      {"fim antes do início, ilegível ou sem fim: fora",
       {item("2031-03-10T16:00:00Z", "2031-03-10T15:00:00Z"), item("ontem", "2031-03-10T15:00:00Z"),
        item("2031-03-10T16:00:00Z", "2031-03-10T16:00:00Z")},
       {}},
      // 2018-02-18 02:00 UTC: Sao Paulo went from -02 back to -03 (23:00 again on the 17th)
      {"na volta do horário de verão",
       {item("2018-02-18T01:50:00Z", "2018-02-18T02:20:00Z")},
       {{"2018-02-17T23:50", "2018-02-18T00:20"}}},
      {"atravessando a volta sem inverter", {item("2018-02-18T01:30:00Z", "2018-02-18T03:30:00Z")},
       {{"2018-02-17T23:30", "2018-02-18T00:30"}}},
  };
  for (const auto& c : casos) {
    auto r = gaLerFreeBusy(resposta(c.busy));
    ASSERT_TRUE(r) << c.nome << ": " << r.error().msg;
    EXPECT_EQ(*r, c.esperado) << c.nome;
  }
}

// Checks the premise of the two clock-change cases, so that a failure there can be told apart from
// zone data that disagrees. It needs the zdump program on the machine running the tests.
TEST_F(Ocupados, AVoltaDe2018ConfereComOZdump) {
  auto z = apoio::rodar({"zdump", "-v", "-c", "2018,2019", "America/Sao_Paulo"});
  ASSERT_EQ(z.status, 0);
  // the zone data of the system agrees with the case above
  EXPECT_NE(z.texto.find("Sun Feb 18 01:59:59 2018 UT = Sat Feb 17 23:59:59 2018 -02"), std::string::npos) << z.texto;
  // One second after 23:59:59 at -02 the local clock shows 23:00:00 at -03, so the hour from 23:00
  // happens twice.
  EXPECT_NE(z.texto.find("Sun Feb 18 02:00:00 2018 UT = Sat Feb 17 23:00:00 2018 -03"), std::string::npos) << z.texto;
}

TEST_F(Ocupados, No2001oFicamOs2000PrimeirosDaResposta) {
  json busy = json::array();
  // descending starts: the cut takes reply order, then the survivors are sorted
  for (int i = 0; i < 2001; ++i) {
    // i = 0 starts 20010 minutes after midnight UTC and i = 2000 only 10 minutes after it, so the
    // item past the limit is also the earliest.
    auto t = *lerRFC3339("2031-03-10T00:00:00Z") + std::chrono::minutes(10 * (2001 - i));
    busy.push_back(item(textoRFC3339(t, true), textoRFC3339(t + 5min, true)));
  }
  auto r = gaLerFreeBusy(resposta(busy));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2000u);
  // Comparing the texts is enough: year-first, zero-padded local minutes sort in time order.
  EXPECT_TRUE(std::is_sorted(r->begin(), r->end(), [](auto& a, auto& b) { return a[0] < b[0]; }));
  // the 2001st (the earliest start) was cut
  auto ultimo = localDe(*lerRFC3339("2031-03-10T00:10:00Z"));
  // The earliest survivor is i = 1999, at 00:20Z, which is 21:20 on the 9th in Sao Paulo. Day and
  // hour come from the cut item at 00:10Z, which lies in the same local hour; the minutes are
  // written out.
  EXPECT_EQ(r->front()[0], fmt::format("2031-03-{:02}T{:02}:20", ultimo.dia, ultimo.hora));
}

TEST_F(Ocupados, SemPrincipalOuComErrosNadaVolta) {
  const std::string arq = apoio::pastaTemporaria("ocup-log") + "/tavik.log";
  ASSERT_TRUE(logAbrir(arq));
  auto semPrincipal = gaLerFreeBusy(json{{"calendars", json::object()}}.dump());
  // The errors list wins over the empty busy list beside it; otherwise a calendar Google could not
  // read would pass for a free one.
  auto comErro = gaLerFreeBusy(
      json{{"calendars", {{"primary", {{"errors", {{{"reason", "notFound"}}}}, {"busy", json::array()}}}}}}.dump());
  auto ilegivel = gaLerFreeBusy("<html>");
  // Closed before the checks, so the file is complete when read and no failing check leaves the
  // log open on it.
  logFechar();
  EXPECT_FALSE(semPrincipal);
  EXPECT_FALSE(comErro);
  EXPECT_FALSE(ilegivel);
  const std::string log = apoio::lerTudo(arq);
  EXPECT_NE(log.find("google agenda: ocupados: sem o calendário principal"), std::string::npos) << log;
  EXPECT_NE(log.find("google agenda: ocupados: notFound"), std::string::npos) << log;
}

TEST_F(Ocupados, RitmoNormalEForcadoIndependentes) {
  relogio::Instante agora = *lerRFC3339("2031-03-10T10:00:00Z");
  // Captured by reference: each agora += below moves the clock that gaOcupHora reads.
  relogio::definir([&] { return agora; });
  gaOcupEsquecer();
  EXPECT_TRUE(gaOcupHora("p1", false));
  EXPECT_TRUE(gaOcupHora("p1", true)) << "o forçado não espera o normal";
  EXPECT_TRUE(gaOcupHora("p2", false)) << "cada profissional tem a sua hora";
  agora += 59s;
  // A refusal does not restart the wait: refused at 59 s, the same question is granted at 60 s.
  EXPECT_FALSE(gaOcupHora("p1", true));
  agora += 1s;
  EXPECT_TRUE(gaOcupHora("p1", true));
  agora += 229s;  // 289 s after the first normal query
  EXPECT_FALSE(gaOcupHora("p1", false));
  agora += 1s;
  EXPECT_TRUE(gaOcupHora("p1", false));
  // Asking is also taking the turn: the true just above recorded this instant, so a second call at
  // the same time gets false.
  EXPECT_FALSE(gaOcupHora("p1", false));
  gaOcupEsquecer();
  EXPECT_TRUE(gaOcupHora("p1", false));
}

// The ownership rules as the change functions apply them to a record and a binding.
TEST_F(Ocupados, RegrasDeDono) {
  relogio::Instante agora = *lerRFC3339("2031-03-10T10:00:00Z");
  relogio::definir([&] { return agora; });
  const std::string eu = gaComputador();
  // em lies 20 minutes before the clock, inside the hour in which equal content is not written
  // again.
  const gaOcupProf velho{"2031-03-10T09:40:00Z", "2031-03-10", "2031-05-09", "g1", {{"2031-03-11T14:00", "2031-03-11T15:30"}}};
  auto novo = velho;
  novo.em = "2031-03-10T10:00:00Z";
  // An empty chave means the answer came from this computer's own query; otherwise it is the key
  // the service was asked with. In b the first text is the computer of the binding, the fifth the
  // Google account tag and the sixth the service key.
  struct Caso {
    const char* nome;
    std::string chave;
    gaNaConfig b;
    gaOcupProf entrada;
    bool muda;
  };
  // A local answer needs a binding to this computer with the entry's account tag. A service answer
  // needs a binding to "servico" with the very key it was asked with, so K against K2 is refused.
  const std::vector<Caso> casos = {
      {"servido aqui, conteúdo igual há 20 min", "", {eu, "", "", "", "g1", ""}, novo, false},
      {"servido aqui, outro intervalo", "", {eu, "", "", "", "g1", ""},
       {novo.em, novo.de, novo.ate, "g1", {}}, true},
      {"ligação de outro computador", "", {"outro", "", "", "", "g1", ""}, {novo.em, novo.de, novo.ate, "g1", {}}, false},
      {"ligação no serviço, pedido local", "", {"servico", "", "", "", "g1", "K"}, {novo.em, novo.de, novo.ate, "g1", {}}, false},
      {"outra conta do Google", "", {eu, "", "", "", "g2", ""}, {novo.em, novo.de, novo.ate, "g1", {}}, false},
      {"serviço com a mesma chave", "K", {"servico", "", "", "", "g1", "K"}, {novo.em, novo.de, novo.ate, "g1", {}}, true},
      {"serviço com outra chave", "K", {"servico", "", "", "", "g1", "K2"}, {novo.em, novo.de, novo.ate, "g1", {}}, false},
      {"serviço, mas a ligação é deste computador", "K", {eu, "", "", "", "", "K"}, {novo.em, novo.de, novo.ate, "g1", {}}, false},
  };
  for (const auto& c : casos) {
    gaOcupReg reg;
    reg.porProf["p1"] = velho;
    // gaOcupGravar builds a function that is then applied to the record and the binding read at
    // that moment; its result tells whether it altered the record.
    EXPECT_EQ(gaOcupGravar("p1", c.chave, c.entrada)(reg, c.b), c.muda) << c.nome;
    EXPECT_EQ(reg.porProf["p1"].ivs, (c.muda ? c.entrada : velho).ivs) << c.nome;
  }
  // an hour after "em" the same content is written again, with its new "em"
  gaOcupReg reg;
  reg.porProf["p1"] = velho;
  // 61 minutes after the stored em of 09:40, so age alone justifies the write although the
  // intervals are equal.
  agora = *lerRFC3339("2031-03-10T10:41:00Z");
  novo.em = "2031-03-10T10:41:00Z";
  EXPECT_TRUE(gaOcupGravar("p1", "", novo)(reg, {eu, "", "", "", "g1", ""}));
  EXPECT_EQ(reg.porProf["p1"].em, novo.em);

  // With soSemDono the removal applies just to an entry whose binding has no computer; without it,
  // entries of this computer and of the service may go too.
  struct Tira {
    const char* nome;
    bool soSemDono;
    std::string comp;
    bool muda;
  };
  // An entry bound to another computer stays. The last row covers an entry that looked ownerless
  // when the cleanup picked it but has an owner by the time the removal is applied.
  for (const Tira& t : std::vector<Tira>{{"sem ligação", false, "", true},
                                         {"deste computador", false, eu, true},
                                         {"do serviço", false, "servico", true},
                                         {"de outro computador", false, "outro", false},
                                         {"limpeza sem dono", true, "", true},
                                         {"limpeza, mas ganhou dono", true, eu, false}}) {
    gaOcupReg r;
    r.porProf["p1"] = velho;
    EXPECT_EQ(gaOcupTirar("p1", t.soSemDono)(r, {t.comp, "", "", "", "", ""}), t.muda) << t.nome;
    EXPECT_EQ(r.porProf.contains("p1"), !t.muda) << t.nome;
    // With no entry for p1 there is nothing to remove, so the result is false even where the rule
    // would allow it.
    gaOcupReg vazio;
    EXPECT_FALSE(gaOcupTirar("p1", t.soSemDono)(vazio, {t.comp, "", "", "", "", ""})) << t.nome;
  }
}

// Against a real account folder and tavik-nuvem's scripted answers.
struct OcupadosNaPasta : apoio::ComServico {
  void SetUp() override {
    ComServico::SetUp();
    agora = *lerRFC3339("2031-03-10T10:00:00-03:00");
    gaOcupEsquecer();
  }
  void TearDown() override {
    gaOcupEsquecer();
    ComServico::TearDown();
  }
  // Writes through the local-change path while holding sincTrava. The ASSERT leaves this helper,
  // not the calling test.
  void gravar(const std::string& k, const std::string& id, const json& v) {
    std::lock_guard g(sincTrava);
    auto r = aplicarMudancasLocaisTravadoDe(*bancoAberto(), {{k, id, v.dump()}}, relogio::milis(), "tavik");
    ASSERT_TRUE(r) << r.error().msg;
  }
  // Writes the binding record whole: a professional left out of porProf loses the binding.
  void ligacoes(const json& porProf) { gravar("config", "gagenda", {{"id", "gagenda"}, {"fuso", "America/Sao_Paulo"}, {"porProf", porProf}}); }
  json registro() {
    std::lock_guard g(bancoAberto()->trava);
    EXPECT_TRUE(bancoCarregar(*bancoAberto()));
    auto& c = bancoAberto()->colecoes["config"];
    auto it = c.find("gagendaOcupado");
    return it == c.end() ? json() : json::parse(it->second);
  }
  // Runs the service step directly with key "K" and account "g1", whatever the stored binding
  // says; a test creates a mismatch by changing the binding.
  void servico(const std::string& prof, bool forcado = true) {
    gaOcupProfServico(gaContexto(), gaGeracao.load(), pastaDados(), conta, prof, "K", "g1", "America/Sao_Paulo", forcado);
  }
};

TEST_F(OcupadosNaPasta, ServicoGravaSoComAMesmaChaveESemEscopoTira) {
  ligacoes({{"p1", {{"comp", "servico"}, {"chave", "K"}, {"gconta", "g1"}}}});
  const json ivs = json::array({json::array({"2031-03-11T14:00", "2031-03-11T15:30"})});
  responder("/api/gagenda/ocupados", 200,
            {{"ivs", ivs}, {"de", "2031-03-10"}, {"ate", "2031-05-09"}, {"em", "2031-03-10T13:00:00Z"}});
  servico("p1");
  ASSERT_EQ(enviados.size(), 1u);
  EXPECT_EQ(enviados[0], (json{{"prof", "p1"}, {"chave", "K"}, {"fuso", "America/Sao_Paulo"}}));
  // The reply carries no account tag; the stored g is the "g1" handed to the step.
  EXPECT_EQ(registro(), (json{{"id", "gagendaOcupado"},
                              {"porProf", {{"p1", {{"em", "2031-03-10T13:00:00Z"}, {"de", "2031-03-10"},
                                                   {"ate", "2031-05-09"}, {"ivs", ivs}, {"g", "g1"}}}}}}));

  // within 60 s a second forced query does not go out
  servico("p1");
  EXPECT_EQ(enviados.size(), 1u);

  // the key changed meanwhile: the answer for the old key is not stored
  agora += 61s;
  ligacoes({{"p1", {{"comp", "servico"}, {"chave", "K2"}, {"gconta", "g1"}}}});
  responder("/api/gagenda/ocupados", 200,
            {{"ivs", json::array()}, {"de", "2031-03-10"}, {"ate", "2031-05-09"}, {"em", "2031-03-10T13:01:00Z"}});
  servico("p1");
  // The reply had an empty list, so finding the old interval proves that it was not stored.
  EXPECT_EQ(registro()["porProf"]["p1"]["ivs"], ivs);

  agora += 61s;
  // The binding goes back to key K, so this round differs from the first in the reply alone.
  ligacoes({{"p1", {{"comp", "servico"}, {"chave", "K"}, {"gconta", "g1"}}}});
  responder("/api/gagenda/ocupados", 200, {{"semEscopo", true}});
  servico("p1");
  // The entry goes but the record stays, with an empty porProf.
  EXPECT_EQ(registro()["porProf"], json::object());
}

TEST_F(OcupadosNaPasta, ErroOuGeracaoNovaNaoGrava) {
  ligacoes({{"p1", {{"comp", "servico"}, {"chave", "K"}}}});
  // A 200 reply can still carry an error; the empty ivs beside it must not be taken for a free
  // schedule.
  responder("/api/gagenda/ocupados", 200, {{"erro", "sem-conexao"}, {"ivs", json::array()}});
  servico("p1");
  responder("/api/gagenda/ocupados", 500, json::object());
  agora += 61s;
  servico("p1");
  EXPECT_TRUE(registro().is_null());

  // a folder change during the query: the result is dropped
  agora += 61s;
  // Read before gaInterromper, which makes this generation stale; passing it below imitates a
  // query that began before the folder changed.
  const uint64_t antes = gaGeracao.load();
  responder("/api/gagenda/ocupados", 200, {{"ivs", json::array()}, {"de", "a"}, {"ate", "b"}, {"em", "c"}});
  gaInterromper();
  gaOcupProfServico(gaContexto(), antes, pastaDados(), conta, "p1", "K", "", "", true);
  EXPECT_TRUE(registro().is_null());
}

TEST_F(OcupadosNaPasta, LimpezaTiraSoOQueFicouSemDono) {
  // p1 belongs to this computer and p2 to another, while p3 has no binding at all; that is what
  // makes p3 the one to clean up.
  ligacoes({{"p1", {{"comp", gaComputador()}}}, {"p2", {{"comp", "outro"}}}});
  gravar("config", "gagendaOcupado",
         {{"id", "gagendaOcupado"},
          {"porProf", {{"p1", {{"em", "x"}, {"ivs", json::array()}}}, {"p2", {{"em", "x"}, {"ivs", json::array()}}},
                       {"p3", {{"em", "x"}, {"ivs", json::array()}}}}}});
  gaOcupVolta(false);
  auto porProf = registro()["porProf"];
  EXPECT_TRUE(porProf.contains("p1")) << porProf;
  EXPECT_TRUE(porProf.contains("p2")) << porProf;
  EXPECT_FALSE(porProf.contains("p3")) << porProf;
  // a record that does not decode counts as empty; a removal then has nothing to do
  gravar("config", "gagendaOcupado", json::array({1}));
  gaOcupMexer(gaGeracao.load(), pastaDados(), "p3", gaOcupTirar("p3"));
  // The undecodable record is left as it was: when the change function reports no change, nothing
  // is written over it.
  EXPECT_EQ(registro(), json::array({1}));
}

// The query itself against the Google fake: UTC bounds, "primary", local minute texts.
struct OcupadosNoGoogle : ComFuso {
  // Each test has its own fake, so accesses are forgotten on both sides of it and none obtained
  // from one fake is used against the next.
  apoio::Google g;
  void SetUp() override {
    ComFuso::SetUp();
    ASSERT_TRUE(g.iniciar()) << "o Google falso não subiu";
    g.config({{"redirectUri", gaRedirecao()}});
    gaEsquecerAcessos();
  }
  void TearDown() override {
    gaEsquecerAcessos();
    ComFuso::TearDown();
  }
  // Goes through the sign-in without a browser: consent gives a code, the code gives a refresh
  // token, and that gives the access token returned here. The challenge in the consent is derived
  // from verif, so the exchange has to present the same verif. A failure is reported and gives an
  // empty text.
  std::string acesso() {
    std::string verif = gaSorteio(48), estado = gaSorteio(32);
    auto k = g.consentir("access_type=offline&client_id=" + codificarURL(gaCliente().first) +
                         "&code_challenge=" + gaDesafio(verif) + "&code_challenge_method=S256&prompt=consent" +
                         "&redirect_uri=" + codificarURL(gaRedirecao()) + "&response_type=code&scope=" +
                         codificarURL(gaEscopos()) + "&state=" + estado);
    auto t = gaTrocarCodigo({}, k.codigo, verif);
    EXPECT_TRUE(t);
    // A failed exchange is turned into an error value, because t->refresh may not be read when t
    // holds no result.
    auto a = t ? gaAcesso({}, t->refresh) : Resultado<std::string>(std::unexpected(Erro{"sem troca"}));
    EXPECT_TRUE(a);
    return a ? *a : "";
  }
};

TEST_F(OcupadosNoGoogle, PerguntaOPrincipalEmUTCEClassificaAFaltaDePermissao) {
  const std::string tok = acesso();
  g.config({{"ocupados", json::array({item("2031-03-11T17:00:00Z", "2031-03-11T18:30:00Z")})}});
  // Local midnights 60 days apart; at -03 they become 03:00Z in the request.
  const auto de = *lerRFC3339("2031-03-10T00:00:00-03:00"), ate = *lerRFC3339("2031-05-09T00:00:00-03:00");
  g.esquecerPedidos();
  auto r = gaFreeBusy({}, tok, de, ate);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(*r, (std::vector<gaIntervalo>{{"2031-03-11T14:00", "2031-03-11T15:30"}}));
  auto ps = g.pedidos("/calendar/v3/freeBusy");
  ASSERT_EQ(ps.size(), 1u) << ps;
  EXPECT_EQ(json::parse(ps[0]["corpo"].get<std::string>()),
            (json{{"timeMin", "2031-03-10T03:00:00Z"}, {"timeMax", "2031-05-09T03:00:00Z"},
                  {"items", json::array({{{"id", "primary"}}})}}));

  // The reason matters as well as the status, since a 403 may also mean a rate limit;
  // gaFaltaPermissao has to recognise this one as a missing grant.
  ASSERT_TRUE(g.recusar("/calendar/v3/freeBusy", 403, "insufficientPermissions", "Insufficient Permission"));
  auto negado = gaFreeBusy({}, tok, de, ate);
  ASSERT_FALSE(negado);
  EXPECT_TRUE(gaFaltaPermissao(negado.error()));
}
}  // namespace
