// The assistant's read operations over a clinic's data, as the relay hands them the requests.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "assistant/tolvi.hpp"
#include "assistant/tolvi_rele.hpp"
#include "data/dados.hpp"
#include "data/mudancas.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/assistant/apoio_tolvi.hpp"

using namespace std::chrono_literals;

namespace {
// Seeds clinic records, asks the read routes for them and compares the replies, mostly as whole
// JSON values so that a field added or renamed shows up. The clock is pinned before the team is
// written, which fixes what "today" means for default dates, notice periods and the access log's
// record. Requests are built directly as the processed structure, without the wire envelope. The
// last test adds a writing thread beside the reads, to check that a report is taken from a single
// state of the data.
struct Leitura : apoio::TolviBase {
  void SetUp() override {
    TolviBase::SetUp();
    // Tuesday 2026-03-03 10:00 here
    auto agora = relogio::Instante(std::chrono::milliseconds(apoio::msLocal(2026, 3, 3, 10, 0)));
    relogio::definir([agora] { return agora; });
    // The spaces around "Ana" are deliberate: replies must show the name trimmed.
    gravar("config", "equipe", R"({"lista": [{"id": "a", "nome": " Ana "}, {"id": "b", "nome": "Bia"}]})");
  }
  // Writes under sincTrava, the same lock the editing thread of the last test takes around its
  // batches.
  void gravar(const std::string& k, const std::string& id, const std::string& v) {
    auto b = bancoAberto();
    std::lock_guard g(sincTrava);
    ASSERT_TRUE(aplicarMudancasDe(*b, {{k, id, v}}, 0, "tavik")) << k << "/" << id;
  }
  tolviResultado pedir(const std::string& rota, std::map<std::string, std::string> query = {}, std::string param = "") {
    tolviPed p;
    p.id = "x";
    p.rota = rota;
    p.query = std::move(query);
    p.param = std::move(param);
    return tolviProcessarSeguro(p);
  }
  // Reduces a list reply to its ids in the order given, so a test can check selection and sorting
  // at once.
  static std::vector<std::string> ids(const json& lista) {
    std::vector<std::string> r;
    for (const auto& x : lista) r.push_back(x["id"]);
    return r;
  }
  // The access record is named after the day of the fixed clock. Before the first entry exists it
  // gives an empty object, so callers can ask for "ev" with a default instead of handling a
  // missing record.
  json acessos() {
    auto b = bancoAberto();
    std::lock_guard g(b->trava);
    auto& col = b->colecoes["acessos"];
    auto it = col.find("ac20260303-tolvi");
    return it == col.end() ? json::object() : json::parse(it->second);
  }
};

json recusa(const std::string& erro, const std::string& mensagem) { return {{"erro", erro}, {"mensagem", mensagem}}; }
}  // namespace

TEST_F(Leitura, PacientesPeloTelefone) {
  // Stored without the mobile's ninth digit, yet found when the caller types 99999-0000. The reply
  // shows the number as stored, +558199990000, without adding the digit.
  gravar("patients", "p1", R"({"nome": " Caio ", "tel": "81 9999-0000"})");
  gravar("patients", "p2", R"({"nome": "Dora", "tel": "+55 81 99999-0000"})");
  gravar("patients", "p3", R"({"nome": "Fixo", "tel": "81 3999-0000"})");
  // Has no number of its own and is reachable only through the guardian. Its id sorts before p1,
  // so its place at the end of the list shows that guardians' matches come after own numbers.
  gravar("patients", "p0", R"({"nome": "Enzo", "tel": "", "nasc": "2016-05-05", "respNome": "Mãe", "respTel": "(81) 99999-0000"})");
  // This patient and the next two refuse WhatsApp in three different ways: a flag on the patient,
  // a preference for one kind of message, and the clinic's list of numbers. That list holds 81
  // 6666-0000 without the ninth digit and must still match 81 96666-0000.
  gravar("patients", "p4", R"({"nome": "Gil", "tel": "81 98888-0000", "waSemAuto": true})");
  gravar("patients", "p5", R"({"nome": "Hugo", "tel": "81 97777-0000", "waPref": {"cons": {"nao": true}}})");
  gravar("patients", "p6", R"({"nome": "Iris", "tel": "81 96666-0000"})");
  gravar("config", "waSemAuto", R"({"nums": {"8166660000": true}})");

  auto r = pedir("GET /pacientes", {{"telefone", " (81) 99999-0000 "}});
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  EXPECT_EQ(ids(r.corpo), (std::vector<std::string>{"p1", "p2", "p0"})) << "own numbers by id, then guardians'";
  EXPECT_EQ(r.corpo[0], (json{{"id", "p1"}, {"nome", "Caio"}, {"telefone", "+558199990000"},
                              {"aceita_whatsapp", true}, {"aceita_ligacao", false}}));
  for (const char* tel : {"81 98888-0000", "81 97777-0000", "81 96666-0000"}) {
    auto um = pedir("GET /pacientes", {{"telefone", tel}});
    ASSERT_EQ(um.status, 200) << tel;
    EXPECT_TRUE(um.corpo.is_object()) << tel << ": one match is an object";
    EXPECT_EQ(um.corpo["aceita_whatsapp"], false) << tel;
  }
  // Dropping the ninth digit from 93999-0000 would give p3's landline, 3999-0000. The shorter form
  // may only match numbers that can be mobiles.
  EXPECT_EQ(pedir("GET /pacientes", {{"telefone", "81 93999-0000"}}).status, 404) << "a landline never matches a mobile";
  EXPECT_EQ(pedir("GET /pacientes", {{"telefone", "81 95555-1234"}}).corpo,
            recusa("nao_encontrado", "Nenhum paciente com este telefone."));
  // A foreign number, an area code that doesn't exist, nothing at all, and a number without area
  // code. They are refused as input, unlike a well-formed number nobody has, which is a 404 above.
  for (const char* tel : {"+1 212 555 0100", "+55 01 9999-0000", "", "9999"})
    EXPECT_EQ(pedir("GET /pacientes", {{"telefone", tel}}).corpo,
              recusa("telefone_invalido", "Informe o telefone com DDD, por exemplo +5581999990000."))
        << tel;

  // the lookups are noted in the access log, once per patient within 10 minutes
  auto eventosDe = [&](const std::string& pid) {
    int n = 0;
    // Counts entries per patient; an entry without a pid counts for nobody.
    for (const auto& e : acessos().value("ev", json::array())) n += e.value("pid", "") == pid;
    return n;
  };
  // The log is filled in after the reply has gone out, so the test polls for up to 20 s instead of
  // reading it at once.
  ASSERT_TRUE(apoio::esperar([&] { return eventosDe("p0") == 1 && eventosDe("p4") == 1 && eventosDe("p6") == 1; }, 20s))
      << acessos().dump();
  (void)pedir("GET /pacientes", {{"telefone", "81 98888-0000"}});
  // The clock doesn't move, so the repeated lookup falls inside the 10 minutes and adds no entry.
  EXPECT_EQ(eventosDe("p4"), 1);
}

TEST_F(Leitura, ConsultasDeUmDiaOuDeUmPaciente) {
  gravar("patients", "p1", R"({"nome": "Caio", "tel": "81 99999-0000"})");
  // c1 is the complete case and each of the others bends one or more things: c3 has an hour of one
  // digit and no patient, c4 is a block, c5 an impossible hour, c6 lasts longer than a day, c7 has
  // no length and an unknown status. c8 falls on another day.
  const std::map<std::string, std::string> appts = {
      {"c1", R"({"date": "2026-03-02", "time": "09:00", "dur": 30, "pid": "p1", "status": "agendado", "proc": "limpeza", "prof": "b"})"},
      {"c2", R"({"date": "2026-03-02", "time": "10:00", "pid": "p1", "status": "faltou", "proc": "Xyz"})"},
      {"c3", R"({"date": "2026-03-02", "time": "8:00", "status": "aguardando", "proc": "Tratamento endodôntico", "prof": "zz"})"},
      {"c4", R"({"date": "2026-03-02", "time": "11:00", "tipo": "bloqueio"})"},
      {"c5", R"({"date": "2026-03-02", "time": "25:00"})"},
      {"c6", R"({"date": "2026-03-02", "time": "13:00", "dur": 2000})"},
      {"c7", R"({"date": "2026-03-02", "time": "12:00", "dur": 0, "status": "inventado"})"},
      {"c8", R"({"date": "2026-03-03", "time": "09:00", "pid": "p1", "status": "desm_pac"})"},
  };
  for (const auto& [id, v] : appts) gravar("appts", id, v);

  EXPECT_EQ(pedir("GET /consultas").corpo, recusa("parametro_obrigatorio", "Informe paciente_id ou data."));
  // One unknown status refuses the whole list, even though "agendada" alone would be valid.
  EXPECT_EQ(pedir("GET /consultas", {{"data", "2026-03-02"}, {"status", "agendada, pendente"}}).corpo,
            recusa("status_invalido", "Status: agendada, confirmada, cancelada, concluida ou falta."));
  // A month without its leading zero, a day that February doesn't have, and a word: both the shape
  // and the calendar are checked.
  for (const char* d : {"2026-3-02", "2026-02-30", "ontem"})
    EXPECT_EQ(pedir("GET /consultas", {{"data", d}}).corpo, recusa("data_invalida", "Data no formato AAAA-MM-DD.")) << d;

  json dia = pedir("GET /consultas", {{"data", "2026-03-02"}}).corpo;
  // Sorted by hour, not by text, where "8:00" would come after "12:00". The block, the impossible
  // hour and the overlong appointment are left out.
  EXPECT_EQ(ids(dia), (std::vector<std::string>{"c3", "c1", "c2", "c7"}));
  // c7 is included because an unknown status counts as "agendada", in the filter as in the reply.
  EXPECT_EQ(ids(pedir("GET /consultas", {{"data", "2026-03-02"}, {"status", "agendada,falta"}}).corpo),
            (std::vector<std::string>{"c1", "c2", "c7"}));
  // Asking by patient isn't limited to one day, and a cancelled appointment such as c8 stays in.
  EXPECT_EQ(ids(pedir("GET /consultas", {{"paciente_id", "p1"}}).corpo), (std::vector<std::string>{"c1", "c2", "c8"}));
  EXPECT_EQ(pedir("GET /consultas", {{"data", "2026-03-09"}}).corpo, json::array()) << "never null";

  // Shows the translations from record to reply: "limpeza" becomes the procedure's full name, "b"
  // the professional's name, and the end is the start plus the 30 minutes of dur.
  EXPECT_EQ(dia[1], (json{{"id", "c1"}, {"paciente_id", "p1"}, {"paciente_nome", "Caio"},
                          {"paciente_telefone", "+5581999990000"}, {"aceita_whatsapp", true},
                          {"inicio", "2026-03-02T09:00:00-03:00"}, {"fim", "2026-03-02T09:30:00-03:00"},
                          {"procedimento", "Raspagem/profilaxia"}, {"profissional", "Bia"}, {"status", "agendada"}}));
  // Waiting in the clinic has no status of its own in the replies and counts as confirmed.
  EXPECT_EQ(dia[0]["status"], "confirmada");
  EXPECT_EQ(dia[0]["procedimento"], "Tratamento endodôntico");
  EXPECT_EQ(dia[0]["profissional"], "Ana") << "a professional not in the list shows the first one";
  EXPECT_EQ(dia[0]["paciente_nome"], "");
  // A code that isn't known becomes "Outro", while c3's full procedure name passes through and c7,
  // with none, gives an empty text.
  EXPECT_EQ(dia[2]["procedimento"], "Outro");
  EXPECT_EQ(dia[2]["status"], "falta");
  EXPECT_EQ(dia[3]["fim"], "2026-03-02T13:00:00-03:00") << "dur 0 lasts an hour";
  EXPECT_EQ(dia[3]["procedimento"], "");

  EXPECT_EQ(pedir("GET /consultas/{id}", {}, "c1").corpo, dia[1]);
  // The records that the day's list leaves out can't be reached by id either, and they answer just
  // like an id that doesn't exist.
  for (const char* id : {"c4", "c5", "c6", "nada"})
    EXPECT_EQ(pedir("GET /consultas/{id}", {}, id).corpo, recusa("nao_encontrado", "Consulta não encontrada.")) << id;
}

TEST_F(Leitura, HorariosDisponiveis) {
  // The two lengths matter below: 60 minutes gives one slot an hour, 5 minutes fits a window
  // across midnight. The default professional is deliberately nobody on the team.
  ASSERT_TRUE(tolviMudar([](tolviConfig& c) {
    c.procs = {{"Avaliação", 60}, {"Rápido", 5}};
    c.profPadrao = "ninguem";
  }));
  std::string todoDia;
  // Writes the same full-day window for weekdays 0 to 6, with a comma before each but the first.
  for (int d = 0; d < 7; ++d) todoDia += std::string(d ? "," : "") + "\"" + std::to_string(d) + "\": [[\"00:00\", \"24:00\"]]";
  // Ana is open around the clock, so the expected slots can be counted by hand. Bia opens only on
  // Saturdays, for five minutes from 23:59 to 24:04, past the end of the day.
  gravar("config", "agendaLink",
         R"({"porProf": {"a": {"antec": 0, "ate": 60, "dias": {)" + todoDia + R"(}},
                         "b": {"antec": 0, "dias": {"6": [["23:59", "24:04"]]}}}})");
  auto disp = [&](std::map<std::string, std::string> q) { return pedir("GET /agenda/disponibilidade", std::move(q)); };

  json semana = disp({{"inicio", "2026-03-14"}}).corpo;
  // Without an end the search covers seven days and includes its last instant: 7 × 24 hourly slots
  // plus the one at midnight on the 21st.
  ASSERT_EQ(semana.size(), 7u * 24 + 1) << semana.dump().substr(0, 300);
  EXPECT_EQ(semana[0], (json{{"inicio", "2026-03-14T00:00:00-03:00"}, {"profissional", "Ana"}}));
  EXPECT_EQ(semana.back()["inicio"], "2026-03-21T00:00:00-03:00");

  // A plain date as the end takes in the whole of that day, so the 23:59 start is found. The 5
  // minutes fill Bia's window exactly, and "rapido" matches "Rápido" without accent or capital.
  json ultimo = disp({{"inicio", "2026-03-14"}, {"fim", "2026-03-14"}, {"profissional", "Bia"}, {"procedimento", "rapido"}}).corpo;
  EXPECT_EQ(ultimo, (json::array({{{"inicio", "2026-03-14T23:59:00-03:00"}, {"profissional", "Bia"}}})));

  // March 14 to May 13 is exactly 60 days and is accepted; one minute more is refused.
  EXPECT_EQ(disp({{"inicio", "2026-03-14T00:00:00-03:00"}, {"fim", "2026-05-13T00:00:00-03:00"}}).status, 200);
  EXPECT_EQ(disp({{"inicio", "2026-03-14T00:00:00-03:00"}, {"fim", "2026-05-13T00:01:00-03:00"}}).corpo,
            recusa("intervalo_grande", "No máximo 60 dias por consulta."));
  json muitos = disp({{"inicio", "2026-03-14"}, {"fim", "2026-04-10"}}).corpo;
  // The range has 28 days of 24 slots, 672 in all, and the reply stops at 500. Index 499 is 20
  // full days (480) plus 19 hours, which is April 3 at 19:00.
  ASSERT_EQ(muitos.size(), 500u);
  EXPECT_EQ(muitos[499]["inicio"], "2026-04-03T19:00:00-03:00");

  EXPECT_EQ(disp({{"inicio", "ontem"}}).corpo,
            recusa("data_invalida", "inicio: data (AAAA-MM-DD) ou data e hora ISO 8601 com fuso."));
  // A time without an offset is refused, since it doesn't say which instant is meant.
  EXPECT_EQ(disp({{"fim", "2026-03-14T10:00"}}).corpo,
            recusa("data_invalida", "fim: data (AAAA-MM-DD) ou data e hora ISO 8601 com fuso."));
  EXPECT_EQ(disp({{"inicio", "2026-03-14"}, {"fim", "2026-03-13"}}).corpo, recusa("intervalo_invalido", "fim antes de inicio."));
  EXPECT_EQ(disp({{"procedimento", "Canal"}}).corpo,
            recusa("procedimento_desconhecido", "Procedimento fora da lista de GET /procedimentos."));

  // the default names nobody: the first professional; a first name alone finds the only one
  EXPECT_EQ(disp({{"inicio", "2026-03-14"}}).corpo[0]["profissional"], "Ana");
  gravar("config", "equipe", R"({"lista": [{"id": "a", "nome": "Ana"}, {"id": "z1", "nome": "Dra. Zuv Lima"}]})");
  EXPECT_EQ(disp({{"profissional", "Dra. Zuv"}}).status, 200);
  // Two people now answer to the same first name, so the search that succeeded above must be
  // refused rather than pick one of them. The id still tells them apart.
  gravar("config", "equipe",
         R"({"lista": [{"id": "a", "nome": "Ana"}, {"id": "z1", "nome": "Zuv Lima"}, {"id": "z2", "nome": "Zuv Costa"}]})");
  EXPECT_EQ(disp({{"profissional", "Dra. Zuv"}}).corpo,
            recusa("profissional_desconhecido", "Profissional não encontrado na equipe."));
  EXPECT_EQ(disp({{"profissional", "z2"}, {"inicio", "2026-03-14"}}).status, 200);

  // a professional bound to Google whose busy times are stale gets nothing
  gravar("config", "gagenda", R"({"porProf": {"a": {"comp": true}}})");
  // Same professional, start and hours that gave slots above; only the calendar link is new. The
  // reply is a 200 with an empty list, not an error.
  tolviResultado velho = disp({{"inicio", "2026-03-14"}, {"profissional", "a"}});
  EXPECT_EQ(velho.status, 200);
  EXPECT_EQ(velho.corpo, json::array());
}

TEST_F(Leitura, Relatorios) {
  // Created on the very day of the appointment, which is what makes r1 a squeeze-in. r4 has a
  // creation date decades earlier and isn't one.
  int64_t criado = apoio::msLocal(2026, 3, 2, 8, 0);
  gravar("appts", "r1", R"({"date": "2026-03-02", "time": "09:00", "status": "agendado", "created": )" + std::to_string(criado) + "}");
  gravar("appts", "r2", R"({"date": "2026-03-02", "time": "08:00", "status": "faltou"})");
  gravar("appts", "r3", R"({"date": "2026-03-02", "time": "10:00", "status": "desm_pac"})");
  gravar("appts", "r4", R"({"date": "2026-03-05", "time": "10:00", "status": "confirmado", "created": 1})");
  gravar("appts", "r5", R"({"date": "2026-03-05", "time": "11:00", "tipo": "bloqueio"})");

  json p = pedir("GET /relatorios/periodo", {{"inicio", "2026-03-01"}, {"fim", "2026-03-06"}}).corpo;
  // The block r5 isn't counted, and "concluida" is present with 0 instead of being left out.
  EXPECT_EQ(p["totais"], (json{{"total", 4}, {"por_status", {{"agendada", 1}, {"confirmada", 1}, {"concluida", 0}, {"falta", 1}, {"cancelada", 1}}},
                               {"faltas", 1}, {"cancelamentos", 1}, {"encaixes", 1}}));
  // One absence over the three appointments that weren't cancelled; counting r3 as well would give
  // 0.25. The printed text is compared, to check the rounding to three places.
  EXPECT_EQ(p["taxa_falta"].dump(), "0.333");
  ASSERT_EQ(p["dias"].size(), 6u);
  EXPECT_EQ(p["dias"][1]["data"], "2026-03-02");
  EXPECT_EQ(p["dias"][1]["total"], 3);
  EXPECT_EQ(p["dias"][0]["total"], 0);

  // January 1 to April 3 is 92 days apart, so 93 days are listed with both ends included. April 4
  // is one too many.
  json vazio = pedir("GET /relatorios/periodo", {{"inicio", "2026-01-01"}, {"fim", "2026-04-03"}}).corpo;
  EXPECT_EQ(vazio["dias"].size(), 93u);
  // With no appointments there is nothing to divide by, and the rate is a plain 0.
  EXPECT_EQ(pedir("GET /relatorios/periodo", {{"inicio", "2026-02-01"}, {"fim", "2026-02-28"}}).corpo["taxa_falta"].dump(), "0");
  EXPECT_EQ(pedir("GET /relatorios/periodo", {{"inicio", "2026-01-01"}, {"fim", "2026-04-04"}}).corpo,
            recusa("intervalo_grande", "No máximo 92 dias por consulta."));
  EXPECT_EQ(pedir("GET /relatorios/periodo", {{"inicio", "2026-03-02"}, {"fim", "2026-03-01"}}).corpo,
            recusa("intervalo_invalido", "fim antes de inicio."));
  EXPECT_EQ(pedir("GET /relatorios/periodo", {{"inicio", "2026-03-02"}}).corpo,
            recusa("data_invalida", "inicio e fim no formato AAAA-MM-DD."));

  json d = pedir("GET /relatorios/dia", {{"data", "2026-03-02"}}).corpo;
  EXPECT_EQ(d["data"], "2026-03-02");
  EXPECT_EQ(d["encaixes"], 1);
  // Ordered by time, with the cancelled r3 still listed.
  EXPECT_EQ(ids(d["consultas"]), (std::vector<std::string>{"r2", "r1", "r3"}));
  EXPECT_EQ(pedir("GET /relatorios/dia").corpo["data"], "2026-03-03") << "today by default";
  EXPECT_EQ(pedir("GET /relatorios/dia", {{"data", "3/3"}}).corpo, recusa("data_invalida", "Data no formato AAAA-MM-DD."));
}

// While page edits move appointments between the days of a period, every report of that period
// counts each appointment once: no reply mixes two revisions of the data.
TEST_F(Leitura, RelatorioNuncaMisturaDuasRevisoes) {
  constexpr int consultas = 20;
  // The doubled braces are fmt's way of printing a single one. Hours run from 08 to 17 and repeat
  // every ten appointments, so all of them are valid times.
  auto appt = [](int i, int dia) {
    return fmt::format(R"({{"date": "2026-03-{:02}", "time": "{:02}:00", "status": "agendado"}})", dia, 8 + i % 10);
  };
  for (int i = 0; i < consultas; ++i) gravar("appts", "m" + std::to_string(i), appt(i, 2));
  std::thread edicoes([&] {
    auto b = bancoAberto();
    for (int vez = 0; vez < 300; ++vez) {
      std::vector<Mudanca> lote;
      // Each round gives every appointment another day between 2 and 6: number 4 is on day 3 in
      // round 2 and on day 4 in round 3. All these days lie inside the period asked for, so the
      // right total is 20 at any moment.
      for (int i = 0; i < consultas; ++i) lote.push_back({"appts", "m" + std::to_string(i), appt(i, 2 + (vez + i) % 5)});
      // Taken for one batch and released at the end of the round, after the batch was built
      // outside the lock, so reports can run between batches.
      std::lock_guard g(sincTrava);
      ASSERT_TRUE(aplicarMudancasDe(*b, lote, 0, "tavik"));
    }
  });
  for (int vez = 0; vez < 100; ++vez) {
    auto r = pedir("GET /relatorios/periodo", {{"inicio", "2026-03-01"}, {"fim", "2026-03-08"}});
    ASSERT_EQ(r.status, 200);
    int soma = 0;
    // The days are added up apart from the reported total. If the days were read from different
    // revisions, an appointment moving from day 3 to day 4 could be counted twice or not at all.
    for (const auto& d : r.corpo["dias"]) soma += d["total"].get<int>();
    ASSERT_EQ(r.corpo["totais"]["total"], consultas) << vez;
    ASSERT_EQ(soma, consultas) << vez;
  }
  // The thread uses appt by reference, so it has to finish before this scope ends.
  edicoes.join();
}
