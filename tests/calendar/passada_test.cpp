// The push pass against the Google fake with the real data store: budgeted first pushes in date
// order, idempotence after an interrupted pass, the mass-deletion guard, refusals and waits, lost
// access and lost calendars, adoption after a new sign-in, ownership, re-binding and old calendars.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "calendar/gagenda.hpp"
#include "calendar/gagenda_config.hpp"
#include "calendar/gagenda_desejado.hpp"
#include "calendar/gagenda_google.hpp"
#include "calendar/gagenda_passada.hpp"
#include "calendar/gagenda_regras.hpp"
#include "calendar/gagenda_rotas.hpp"
#include "calendar/gagenda_tarefa.hpp"
#include "plataforma/abrir.hpp"
#include "sync/local.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/apoio/google.hpp"
#include "tests/calendar/apoio_rotas.hpp"
#include "tests/data/apoio_dados.hpp"

// Results compared and shown whole.
inline bool operator==(const gaResultado& a, const gaResultado& b) { return a.mais == b.mais && a.esperar == b.esperar; }
// Placed outside the unnamed namespace, beside the type, so that argument-dependent lookup finds
// it from inside GoogleTest and a failed comparison prints both fields instead of raw bytes.
inline std::ostream& operator<<(std::ostream& o, const gaResultado& r) {
  return o << "{" << r.mais << ", " << r.esperar << "}";
}

namespace {
using nlohmann::json;
using namespace std::chrono_literals;


// Most tests follow one path: ligar signs a professional in, mudar or agendar changes the store,
// passar runs a pass, and the result is read twice, from the local record with prof() and from the
// fake with eventos(). The two can differ, and several tests are about that difference.
struct PassadaGagenda : apoio::PastaDeDados {
  apoio::Google g;
  Roteador rot;

  void SetUp() override {
    apoio::PastaDeDados::SetUp();
    ambiente.definir("XDG_CONFIG_HOME", pasta + "/config");
    ASSERT_TRUE(logAbrir(caminho("tavik.log")));
    ASSERT_TRUE(g.iniciar());
    g.config({{"redirectUri", gaRedirecao()}});
    gagendaRotas(rot);
    // The sign-in would otherwise open a browser; TearDown puts abrirURL back because this hook is
    // global.
    gaAbrirEndereco = [](const std::string&) -> Resultado<void> { return {}; };
    gaEsquecerPedidos();
    gaEsquecerAcessos();
  }
  void TearDown() override {
    gaAbrirEndereco = abrirURL;
    gaEsquecerPedidos();
    gaEsquecerAcessos();
    logFechar();
    apoio::PastaDeDados::TearDown();
  }

  Resposta chamar(const std::string& metodo, const std::string& alvo, const std::string& corpo = "") {
    return apoio::chamarRota(rot, metodo, alvo, corpo);
  }
  // Signs prof in through the routes and Google's consent.
  void ligar(const std::string& prof) { apoio::ligarNoGoogle(rot, g, prof); }
  // Applies the whole list in one call under sincTrava, so a pass finds either none or all of
  // these changes. A failed ASSERT returns from this helper, not from the test.
  void mudar(const std::vector<Mudanca>& ms) {
    std::lock_guard s(sincTrava);
    ASSERT_TRUE(aplicarMudancasLocaisTravadoDe(banco(), ms, relogio::milis(), "tavik"));
  }
  // Counts from relogio's clock, so the same d gives another date while a test has moved the
  // clock.
  static std::string dia(int d) { return gaDiaLocal(relogio::agoraSistema(), d); }
  static json consulta(const std::string& data, const std::string& prof = "pr1", const std::string& status = "") {
    return {{"date", data}, {"time", "09:00"}, {"prof", prof}, {"proc", "Limpeza"}, {"status", status}};
  }
  // n appointments of prof "<prefix>000".."<prefix>n-1", one a day from tomorrow on, in reverse
  // id order so that date order and id order differ.
  void agendar(int n, const std::string& prefixo = "a", const std::string& prof = "pr1", int desde = 1) {
    std::vector<Mudanca> ms;
    // With n = 250, i = 0 gives a249 on day 1 and i = 249 gives a000 on day 250. In general, with
    // desde = 1, id k falls on day n - k, which other tests rely on when they change an
    // appointment.
    for (int i = 0; i < n; ++i)
      ms.push_back({"appts", fmt::format("{}{:03}", prefixo, n - 1 - i), consulta(dia(desde + i), prof).dump()});
    mudar(ms);
  }
  void equipe(const std::vector<std::string>& ids) {
    json l = json::array();
    for (const auto& id : ids) l.push_back({{"id", id}});
    mudar({{"config", "equipe", json{{"id", "equipe"}, {"lista", l}}.dump()}});
  }
  // The first field of the result asks for another pass because work remains; the second asks to
  // wait before trying again. Both false means that there is nothing more to do for now.
  gaResultado passar() { return gaPassadaLocal(gaContexto(), gaGeracao.load(), pasta, "c1"); }
  // Reads the stored configuration on each call. operator[] makes an empty gaProf for a
  // professional who is absent, so a test of absence has to use contains instead.
  gaProf prof(const std::string& p = "pr1") { return gaLer(pasta).profs[p]; }
  // The live events of the calendar: kAppt to the event.
  std::map<std::string, json> eventos(const std::string& cal) {
    std::map<std::string, json> r;
    json c = g.calendarios()[cal];
    for (const auto& ev : c.value("eventos", json::array())) {
      // Google keeps deleted events in the calendar with status "cancelled"; counting them would
      // hide a deletion.
      if (ev.value("status", "") == "cancelled") continue;
      std::string k = ev["extendedProperties"]["private"]["kAppt"];
      // The map holds one event per appointment, so a duplicate would vanish from its size; it is
      // reported here before being overwritten.
      EXPECT_FALSE(r.contains(k)) << "evento duplicado de " << k;
      r[k] = ev;
    }
    return r;
  }
  // Requests to Google whose path begins with inicio.
  size_t pedidosEm(const std::string& inicio) {
    // A path ending in "/events/" counts requests on single events, while "/events" also takes in
    // listings and creations.
    size_t n = 0;
    for (const auto& x : g.pedidos())
      if (x.value("caminho", "").starts_with(inicio)) ++n;
    return n;
  }
  // Counts occurrences of the text in the log so far, from the start of the test.
  int linhas(const std::string& texto) {
    std::string l = ler("tavik.log");
    int n = 0;
    for (size_t i = l.find(texto); i != std::string::npos; i = l.find(texto, i + 1)) ++n;
    return n;
  }
};

TEST_F(PassadaGagenda, PrimeiroEnvioEmEtapasDeDuzentos) {
  ligar("pr1");
  agendar(250);
  EXPECT_EQ(passar(), (gaResultado{true, false}));
  gaProf p = prof();
  ASSERT_FALSE(p.cal.empty());
  EXPECT_TRUE(p.listado);
  EXPECT_EQ(p.enviados.size(), 200u);
  EXPECT_EQ(p.faltam, 50);
  // ultima stays empty until a pass gets through the whole list; the 50 left over keep it so.
  EXPECT_EQ(p.ultima, "");
  // the earliest 200: ids a249..a050 hold days 1..200
  for (const auto& [appt, e] : p.enviados) EXPECT_LE(e.d, dia(200)) << appt;
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  p = prof();
  EXPECT_EQ(p.enviados.size(), 250u);
  EXPECT_EQ(p.faltam, 0);
  EXPECT_FALSE(p.ultima.empty());
  auto evs = eventos(p.cal);
  ASSERT_EQ(evs.size(), 250u);
  json a0 = evs["a000"];
  EXPECT_EQ(a0["summary"], "Consulta (Tavik)");
  // The event id is computed from account, professional and appointment, so sending the same
  // appointment again reaches the same event instead of making a second one.
  EXPECT_EQ(a0["id"], gaIDEvento("c1", "pr1", "a000"));
  EXPECT_TRUE(a0["start"]["dateTime"].get<std::string>().starts_with(dia(250) + "T09:00:00"));
  // nothing changed: no Google operation on events
  g.esquecerPedidos();
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  EXPECT_EQ(pedidosEm("/calendar/v3/calendars/" + p.cal + "/events"), 0u);
}

TEST_F(PassadaGagenda, PassadaInterrompidaNaoDuplicaEventos) {
  ligar("pr1");
  agendar(250);
  {
    apoio::Variaveis falha;
    // Makes the pass fail after its 120th write, at a point where Google has the events and the
    // local record does not.
    falha.definir("TAVIK_TESTE_FALHA", "gagenda-gravou-120:erro");
    EXPECT_EQ(passar(), (gaResultado{false, true}));
  }
  gaProf p = prof();
  EXPECT_TRUE(p.enviados.empty()) << "nada anotado depois das 120 escritas";
  EXPECT_EQ(eventos(p.cal).size(), 120u);
  // With nothing recorded, the 120 count against the budget again: 200 in this pass, 50 in the
  // next. Their computed ids keep the repeated writes from making new events.
  EXPECT_EQ(passar(), (gaResultado{true, false}));
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  auto evs = eventos(p.cal);
  ASSERT_EQ(evs.size(), 250u);
  for (int i = 0; i < 250; ++i) {
    std::string id = fmt::format("a{:03}", i);
    ASSERT_TRUE(evs.contains(id)) << id;
    EXPECT_EQ(evs[id]["id"], gaIDEvento("c1", "pr1", id));
    EXPECT_TRUE(evs[id]["start"]["dateTime"].get<std::string>().starts_with(dia(250 - i) + "T09:00:00")) << id;
    EXPECT_EQ(evs[id]["summary"], "Consulta (Tavik)");
  }
}

TEST_F(PassadaGagenda, GuardaContraApagarDemais) {
  // Neither count nor share alone stops a pass: 11 of 40 (27.5%) goes through, 11 of 30 (about
  // 37%) is held, and 10 of 12 (83%) goes through because the number is small.
  struct Caso {
    const char* prof;
    int enviados, apagar;
    bool segura;
  } casos[] = {{"pa", 40, 11, false}, {"pb", 30, 11, true}, {"pc", 12, 10, false}};
  std::vector<std::string> ids;
  for (const auto& c : casos) ids.push_back(c.prof);
  equipe(ids);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.prof);
    ligar(c.prof);
    agendar(c.enviados, c.prof, c.prof);
    EXPECT_EQ(passar(), (gaResultado{false, false}));
    std::vector<Mudanca> ms;
    // Cancels ids 000 to apagar - 1 on the dates agendar gave them: id i lies on day enviados - i.
    // Keeping the date leaves the status as the one change.
    for (int i = 0; i < c.apagar; ++i)
      ms.push_back({"appts", fmt::format("{}{:03}", c.prof, i), consulta(dia(c.enviados - i), c.prof, "cancelado").dump()});
    mudar(ms);
    EXPECT_EQ(passar(), (gaResultado{false, false}));
    gaProf p = prof(c.prof);
    size_t vivos = eventos(p.cal).size();
    const std::string linha = fmt::format("google agenda: ia tirar {} de {} horários; parou para perguntar", c.apagar,
                                          c.enviados);
    if (!c.segura) {
      EXPECT_EQ(vivos, size_t(c.enviados - c.apagar));
      EXPECT_EQ(p.bloqueio, 0);
      EXPECT_EQ(linhas(linha), 0);
      continue;
    }
    // When held, the deletions are not done in part: the events remain and bloqueio carries how
    // many are waiting for an answer.
    EXPECT_EQ(vivos, size_t(c.enviados));
    EXPECT_EQ(p.bloqueio, c.apagar);
    EXPECT_EQ(linhas(linha), 1);
    // This is the user's consent. The lambda returns the value of the assignment, true, which
    // tells gaMudar that there is a change to save.
    ASSERT_TRUE(gaMudar(pasta, [&](gaConfig& cfg) { return cfg.profs[c.prof].podeTirar = true; }));
    EXPECT_EQ(passar(), (gaResultado{false, false}));
    p = prof(c.prof);
    EXPECT_EQ(eventos(p.cal).size(), size_t(c.enviados - c.apagar));
    EXPECT_EQ(p.bloqueio, 0);
    // The consent is spent by the pass that used it, so a later mass deletion has to ask again.
    EXPECT_FALSE(p.podeTirar);
    EXPECT_EQ(p.enviados.size(), size_t(c.enviados - c.apagar));
  }
}

TEST_F(PassadaGagenda, CincoRecusasParamAsEscritas) {
  ligar("pr1");
  // A pass with no appointments still creates the calendar; its id is needed to aim the refusals
  // below.
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  std::string cal = prof().cal;
  agendar(7);
  ASSERT_TRUE(g.recusar("/calendar/v3/calendars/" + cal + "/events", 400, "invalid", "Invalid value", 5));
  EXPECT_EQ(passar(), (gaResultado{false, true}));
  gaProf p = prof();
  // Four refusals are logged as single events; the fifth ends the writing and shows up in erro
  // instead, with the seven appointments still to go.
  EXPECT_EQ(linhas("google agenda: evento recusado:"), 4);
  EXPECT_EQ(p.erro, "Google respondeu 400");
  EXPECT_TRUE(p.enviados.empty());
  EXPECT_EQ(p.faltam, 7);
  // The fake refused just five times, so this pass succeeds and clears the error.
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  EXPECT_EQ(eventos(cal).size(), 7u);
  EXPECT_EQ(prof().erro, "");
}

TEST_F(PassadaGagenda, EsperasGuardamOQueFoiFeito) {
  struct Caso {
    // The 403 is here because its reason decides: with rateLimitExceeded it means waiting, like
    // 429 and 503, and not a lost permission.
    int status;
    const char* motivo;
  } casos[] = {{429, "rateLimitExceeded"}, {403, "rateLimitExceeded"}, {503, "backendError"}};
  ligar("pr1");
  agendar(3);
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  const std::string cal = prof().cal;
  int rodada = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.status);
    // The round number goes into the new id and into the hour of a002 (11:00, 12:00, 13:00), so
    // each round has one real creation and one real update.
    ++rodada;
    // one new appointment before a changed one: the write goes, the update meets the wait
    mudar({{"appts", "novo" + std::to_string(rodada), consulta(dia(0)).dump()},
           {"appts", "a002", json{{"date", dia(1)}, {"time", fmt::format("1{}:00", rodada)}, {"prof", "pr1"}}.dump()}});
    // The trailing slash aims at requests on a single event: the creation goes to ".../events" and
    // passes, the update of a002 is the one refused.
    ASSERT_TRUE(g.recusar("/calendar/v3/calendars/" + cal + "/events/", c.status, c.motivo, "espere", 1));
    EXPECT_EQ(passar(), (gaResultado{false, true}));
    gaProf p = prof();
    EXPECT_EQ(p.erro, "sem-conexao");
    // What was written before the wait is already recorded, so the next pass has just the one
    // update left.
    EXPECT_TRUE(p.enviados.contains("novo" + std::to_string(rodada)));
    EXPECT_EQ(p.faltam, 1);
    EXPECT_EQ(passar(), (gaResultado{false, false}));
    auto evs = eventos(cal);
    EXPECT_EQ(evs.size(), size_t(3 + rodada));
    EXPECT_TRUE(evs["a002"]["start"]["dateTime"].get<std::string>().starts_with(
        dia(1) + fmt::format("T1{}:00:00", rodada)));
    EXPECT_EQ(prof().erro, "");
  }
}

TEST_F(PassadaGagenda, AcessoVencidoECalendarioApagado) {
  ligar("pr1");
  agendar(2);
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  const std::string cal = prof().cal;
  // an expired access token: a new one, no error recorded, the next pass writes
  g.pedir("POST", "/controle/expirar");
  mudar({{"appts", "b1", consulta(dia(3)).dump()}});
  // The pass that meets the expired token does not write b1 itself; it asks for another pass,
  // which gets through with a new token.
  EXPECT_EQ(passar(), (gaResultado{true, false}));
  EXPECT_EQ(prof().erro, "");
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  EXPECT_EQ(eventos(cal).size(), 3u);
  // the user deleted the calendar
  auto acesso = gaAcesso(gaContexto(), prof().token);
  ASSERT_TRUE(acesso);
  // Deleting through the API leaves the local record pointing at a calendar that no longer exists,
  // as when the user removes it.
  ASSERT_TRUE(gaApagarCalendario(gaContexto(), *acesso, cal));
  mudar({{"appts", "b2", consulta(dia(4)).dump()}});
  EXPECT_EQ(passar(), (gaResultado{true, false}));
  gaProf p = prof();
  // Calendar id and sent list are dropped together; keeping the list would make the next pass
  // believe that the new calendar already holds those events.
  EXPECT_EQ(p.cal, "");
  EXPECT_TRUE(p.enviados.empty());
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  p = prof();
  ASSERT_FALSE(p.cal.empty());
  EXPECT_NE(p.cal, cal);
  // The two from agendar plus b1 and b2, sent anew to the new calendar.
  EXPECT_EQ(eventos(p.cal).size(), 4u);
}

TEST_F(PassadaGagenda, NovaEntradaAdotaEventosAnteriores) {
  equipe({"pr1", "pr2"});
  ligar("pr1");
  agendar(3);
  mudar({{"appts", "vai", consulta(dia(5)).dump()}});
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  const std::string cal = prof().cal;
  // an event of another professional in the same calendar is never touched
  auto acesso = gaAcesso(gaContexto(), prof().token);
  ASSERT_TRUE(acesso);
  // Carries the same private marks as the events the pass lists, but its appointment x1 and its id
  // belong to pr2; that is what should keep it from being adopted or deleted.
  json alheio = {{"summary", "alheio"}, {"start", {{"dateTime", dia(2) + "T08:00:00-03:00"}}},
                 {"end", {{"dateTime", dia(2) + "T09:00:00-03:00"}}},
                 {"extendedProperties", {{"private", {{"tavik", "1"}, {"kAppt", "x1"}}}}}};
  ASSERT_TRUE(gaGravarEvento(gaContexto(), *acesso, cal, gaIDEvento("c1", "pr2", "x1"), alheio, false));
  // signed in again with the same account: the calendar stays, to be listed
  ligar("pr1");
  gaProf p = prof();
  ASSERT_EQ(p.cal, cal);
  // listado false makes the next pass list the calendar before writing, which is how it finds
  // events it has no record of.
  ASSERT_FALSE(p.listado);
  // nothing recorded of what was sent, as after a crash before the recording
  ASSERT_TRUE(gaMudar(pasta, [](gaConfig& c) {
    c.profs["pr1"].enviados.clear();
    return true;
  }));
  // Two changes made between the sign-ins: one appointment cancelled and one moved from 09:00 to
  // 15:00. Adoption has to lead to a deletion for the first and an update for the second.
  mudar({{"appts", "vai", consulta(dia(5), "pr1", "cancelado").dump()},
         {"appts", "a000", json{{"date", dia(3)}, {"time", "15:00"}, {"prof", "pr1"}}.dump()}});
  g.esquecerPedidos();
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  p = prof();
  EXPECT_TRUE(p.listado);
  EXPECT_EQ(p.enviados.size(), 3u);
  // This matches the exact path, used both to list and to create; a single request means that the
  // three known events were updated in place.
  EXPECT_EQ(g.pedidos("/calendar/v3/calendars/" + cal + "/events").size(), 1u) << "uma listagem e nenhuma criação";
  EXPECT_EQ(pedidosEm("/calendar/v3/calendars/" + cal + "/events/"), 4u) << "três atualizações e um apagar";
  auto evs = eventos(cal);
  // The three appointments of pr1 and the event of pr2.
  EXPECT_EQ(evs.size(), 4u);
  EXPECT_FALSE(evs.contains("vai")) << "cancelado entre as entradas: adotado e apagado";
  EXPECT_EQ(evs["x1"]["summary"], "alheio");
  EXPECT_TRUE(evs["a000"]["start"]["dateTime"].get<std::string>().starts_with(dia(3) + "T15:00:00"));
  // listed once: the next pass does not list again
  g.esquecerPedidos();
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  EXPECT_EQ(pedidosEm("/calendar/v3/calendars/" + cal + "/events"), 0u);
}

TEST_F(PassadaGagenda, AntigoCanceladoFicaNoGoogle) {
  ligar("pr1");
  agendar(1, "a", "pr1", 0);
  // pushed two days ago: the appointment was "today" then
  relogio::definir([] { return std::chrono::system_clock::now() - 48h; });
  // The clock is 48 hours back here, so dia(0) is the date two days ago and the appointment counts
  // as current when it is pushed.
  mudar({{"appts", "velho", consulta(dia(0)).dump()}});
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  relogio::definir({});
  const std::string cal = prof().cal;
  ASSERT_TRUE(prof().enviados.contains("velho"));
  // With the real clock again, dia(-2) names the same date, so the cancellation is the one
  // difference.
  mudar({{"appts", "velho", consulta(dia(-2), "pr1", "cancelado").dump()}});
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  // The entry leaves the local record without a deletion in Google: cancelling a past appointment
  // does not erase its event.
  EXPECT_FALSE(prof().enviados.contains("velho"));
  EXPECT_TRUE(eventos(cal).contains("velho")) << "fica no Google como história";
}

TEST_F(PassadaGagenda, DonoDoProfissional) {
  ligar("pr1");
  agendar(1);
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  const std::string cal = prof().cal;
  // Changes the binding in the shared store alone; gagenda.json still has pr1, and the pass has to
  // notice the difference.
  gaMexerNaConfig([](json& porProf) {
    porProf["pr1"]["comp"] = "servico";
    return true;
  });
  EXPECT_EQ(passar(), (gaResultado{true, false}));
  gaConfig c = gaLer(pasta);
  // The binding becomes a leftover that keeps calendar, professional and time of the move, so the
  // calendar can still be checked after pr1 is gone from profs.
  EXPECT_FALSE(c.profs.contains("pr1"));
  ASSERT_EQ(c.restos.size(), 1u);
  EXPECT_EQ(c.restos[0].cal, cal);
  EXPECT_EQ(c.restos[0].prof, "pr1");
  EXPECT_TRUE(lerRFC3339(c.restos[0].migrou));
  EXPECT_EQ(linhas("google agenda: este profissional passou para o serviço do Tavik; o acesso daqui sai depois de "
                   "conferir o calendário"),
            1);
  // the service has not confirmed a calendar yet: kept without waiting
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  EXPECT_EQ(gaLer(pasta).restos.size(), 1u);

  // The other way to lose a professional: a different computer took the binding, so the local one
  // is dropped with its own log line.
  ligar("pr2");
  gaMexerNaConfig([](json& porProf) {
    porProf["pr2"]["comp"] = "outro-computador";
    return true;
  });
  passar();
  EXPECT_FALSE(gaLer(pasta).profs.contains("pr2"));
  EXPECT_EQ(linhas("google agenda: outro computador ligou este profissional; este largou a ligação"), 1);
}

TEST_F(PassadaGagenda, ReligadoDuranteAPassadaNaoRecebeNada) {
  ligar("pr1");
  agendar(2);
  // A copy from before the second sign-in; handing it to gaPassadaProf imitates a pass that
  // started with the old token.
  gaProf velho = prof();
  ligar("pr1");  // a new token while the old pass runs
  auto foto = gaFotografar(false);
  ASSERT_TRUE(foto);
  gaPassadaProf(gaContexto(), gaGeracao.load(), pasta, "c1", "pr1", velho, *foto);
  gaProf novo = prof();
  // Without two different tokens the checks below would prove nothing.
  EXPECT_NE(novo.tokenCif, velho.tokenCif);
  // Neither a calendar id nor sent events of the old pass may land in the new binding.
  EXPECT_EQ(novo.cal, "");
  EXPECT_TRUE(novo.enviados.empty());
  EXPECT_EQ(novo.ultima, "");
}

TEST_F(PassadaGagenda, CalendariosAntigos) {
  ligar("pr1");
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  gaProf b = prof();
  auto acesso = gaAcesso(gaContexto(), b.token);
  ASSERT_TRUE(acesso);
  const std::string agora = textoRFC3339(relogio::agoraSistema(), false);
  const std::string velho = textoRFC3339(relogio::agoraSistema() - 31 * 24h, false);
  // A moved calendar is deleted when the service confirms a different one; with the same one,
  // after 31 days without confirmation, or when the professional came back, just the leftover
  // goes. When its own token fails, another sign-in of the same account can still delete the
  // calendar; without one it stays in Google and a log line says so.
  struct Caso {
    const char* nome;
    json naConfig;        // pr9's entry in config "gagenda"
    std::string migrou;
    bool tokenProprio;    // the leftover's own token works
    bool mesmaConta;      // pr9 is signed in here with the same account
    bool apagado;         // the calendar left Google
    bool esquecido;
    const char* linha;
  } casos[] = {
      {"o serviço ficou com o mesmo", {{"comp", "servico"}, {"calOk", true}, {"cal", "MESMO"}}, agora, true, false,
       false, true, ""},
      {"o serviço fez outro", {{"comp", "servico"}, {"calOk", true}, {"cal", "outro"}}, agora, true, false, true, true,
       "google agenda: o serviço do Tavik criou outro calendário"},
      {"sem confirmação há 31 dias", {{"comp", "servico"}}, velho, true, false, false, true, ""},
      {"voltou do serviço", {{"comp", "abc"}}, agora, true, false, false, true, ""},
      {"token recusado, mesma conta religada", json(), "", false, true, true, true, ""},
      {"todo token recusado", json(), "", false, false, false, true,
       "google agenda: o Google não aceita mais o acesso do calendário antigo; ele fica no Google"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto cal = gaCriarCalendario(gaContexto(), *acesso);
    ASSERT_TRUE(cal);
    gaMexerNaConfig([&](json& porProf) {
      json e = c.naConfig;
      // The id exists only once the calendar is created in this round, so the table carries a
      // marker that is replaced here.
      if (e.is_object() && e.value("cal", "") == "MESMO") e["cal"] = *cal;
      if (e.is_null()) porProf.erase("pr9");
      else porProf["pr9"] = e;
      return true;
    });
    ASSERT_TRUE(gaMudar(pasta, [&](gaConfig& cfg) {
      gaResto r{c.tokenProprio ? b.token : "", "", *cal, c.mesmaConta ? b.email : "outra@exemplo.com", "pr1", c.migrou};
      if (!c.migrou.empty()) r.prof = "pr9";
      cfg.restos = {r};
      return true;
    }));
    if (!c.tokenProprio) {
      // Replaces the leftover's credentials with ones that cannot be used, so that a deletion has
      // to go through the binding of pr1, which matches when the e-mail is the same.
      ASSERT_TRUE(gaMudar(pasta, [&](gaConfig& cfg) {
        cfg.restos[0].tokenCif = "dpapi:invalido";
        cfg.restos[0].token.clear();
        return true;
      }));
    }
    gaConfig cfg = gaLer(pasta);
    // The log grows over the cases, so the count before the call is what the later one is compared
    // with.
    const int antes = c.linha[0] ? linhas(c.linha) : 0;
    EXPECT_FALSE(gaPassadaRestos(gaContexto(), gaGeracao.load(), pasta, cfg));
    EXPECT_EQ(gaLer(pasta).restos.empty(), c.esquecido);
    EXPECT_EQ(g.calendarios().contains(*cal), !c.apagado);
    if (c.linha[0]) {
      EXPECT_EQ(linhas(c.linha), antes + 1);
    }
  }
  // no network: kept, and the pass waits
  auto cal = gaCriarCalendario(gaContexto(), *acesso);
  ASSERT_TRUE(cal);
  ASSERT_TRUE(gaMudar(pasta, [&](gaConfig& cfg) {
    cfg.restos = {gaResto{b.token, "", *cal, b.email, "pr1", ""}};
    return true;
  }));
  ASSERT_TRUE(g.falhar({{"caminho", "/calendar/v3/calendars/"}, {"cortar", true}, {"vezes", 0}}));
  // True means wait. A cut connection says nothing about the token or the calendar, so the
  // leftover has to survive it, unlike after a refusal.
  EXPECT_TRUE(gaPassadaRestos(gaContexto(), gaGeracao.load(), pasta, gaLer(pasta)));
  EXPECT_EQ(gaLer(pasta).restos.size(), 1u);
  g.pedir("DELETE", "/teste/falhas");
}
}  // namespace

namespace {
TEST_F(PassadaGagenda, ComSincNadaVaiAntesDaPrimeiraRodada) {
  ligar("pr1");
  agendar(2);
  escrever("Nuvem/sinc.json", R"({"ligada": true})");
  // Forgets the sync state so that the file just written is read.
  scEsquecer();
  ASSERT_TRUE(scLigada());
  scPrimeiraFeita = 0;
  g.esquecerPedidos();
  // With sync on and its first round not done, the pass ends quietly: no error, no wait, and not
  // even a calendar is created.
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  EXPECT_EQ(pedidosEm("/calendar/v3/"), 0u);
  EXPECT_EQ(prof().cal, "");
  scPrimeiraFeita = 1;
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  // Global, so it goes back to zero before the last check.
  scPrimeiraFeita = 0;
  EXPECT_EQ(eventos(prof().cal).size(), 2u);
}

TEST_F(PassadaGagenda, QuedaEntreListarEAnotar) {
  ligar("pr1");
  agendar(3);
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  const std::string cal = prof().cal;
  // Leaves three events in Google with no local trace of them, so the next pass has to list and
  // adopt.
  ASSERT_TRUE(gaMudar(pasta, [](gaConfig& c) {
    c.profs["pr1"].enviados.clear();
    c.profs["pr1"].listado = false;
    return true;
  }));
  {
    apoio::Variaveis falha;
    // Fails at saving the professional, after the listing has been made.
    falha.definir("TAVIK_TESTE_FALHA", "gagenda-gravar-prof:erro");
    EXPECT_EQ(passar(), (gaResultado{false, true}));
  }
  // The flag is saved together with the adopted entries; had it been kept alone, the next pass
  // would skip the listing and not know of the three events.
  EXPECT_FALSE(prof().listado);
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  gaProf p = prof();
  EXPECT_TRUE(p.listado);
  EXPECT_EQ(p.enviados.size(), 3u);
  EXPECT_EQ(eventos(cal).size(), 3u);
  EXPECT_EQ(g.calendarios().size(), 1u) << "nenhum calendário novo";
}
}  // namespace

namespace {
// An interruption (folder switch, new binding) between the start of the pass and its work: no
// write goes out and nothing is recorded.
TEST_F(PassadaGagenda, InterrompidaNaoEscreveNemAnota) {
  ligar("pr1");
  agendar(2);
  EXPECT_EQ(passar(), (gaResultado{false, false}));
  const std::string antes = ler("gagenda.json");
  // Gives the pass real work, so that the absence of requests comes from the interruption.
  agendar(5, "b");
  auto foto = gaFotografar(false);
  ASSERT_TRUE(foto);
  // Taken before gaInterromper, so both calls below run with a generation that is no longer
  // current.
  const uint64_t geracao = gaGeracao.load();
  gaInterromper();
  g.esquecerPedidos();
  EXPECT_EQ(gaPassadaProf(gaContexto(), geracao, pasta, "c1", "pr1", prof(), *foto), (gaResultado{false, false}));
  EXPECT_EQ(gaPassadaLocal(gaContexto(), geracao, pasta, "c1"), (gaResultado{false, false}));
  EXPECT_EQ(pedidosEm("/calendar/v3/calendars/"), 0u);
  // Compares the whole file, so a change to any recorded field would show.
  EXPECT_EQ(ler("gagenda.json"), antes);
}
}  // namespace
