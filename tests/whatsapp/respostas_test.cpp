// Patients answering confirmations and post-visit follow-ups: which appointment or follow-up the
// answer reaches, what it writes, and the automatic reply.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/whatsapp/apoio_respostas.hpp"
#include "whatsapp/whatsapp_respostas.hpp"

using nlohmann::json;

namespace {
// Sends patients' answers through waResponderMsg and reads back what they changed: waConf, status
// and hist on the appointment, pos fields on the answer's own log record, and the replies sent.
// Outgoing confirmations and follow-ups are logged first, because an answer without a button or a
// quote finds its target through the number and the time of those records. receber logs the answer
// before routing it, since follow-up results are written onto that record. SemResposta and Central
// decide whether a reply goes out and by which route.
struct Respostas : apoio::Respostas {
  int n = 0;
  // An incoming message logged under a new id, then routed.
  std::string receber(const std::string& de, const std::string& texto, const std::string& payload = "",
                      const std::string& ctx = "", const std::string& tipo = "") {
    // Ids run in1, in2 and so on, so no answer lands on the record of an earlier one.
    std::string id = "in" + std::to_string(++n);
    // Without an explicit type, a payload makes it "button" and its absence "text"; the log record
    // and the routed message carry the same value.
    json r = {{"dir", "in"}, {"tel", de}, {"texto", texto}, {"em", "2026-03-10T10:00:00"},
              {"tipo", tipo.empty() ? (payload.empty() ? "text" : "button") : tipo}};
    wa(id, r);
    waResponderMsg({.de = de, .id = id, .tipo = r["tipo"], .texto = texto, .payload = payload, .ctx = ctx}, "", c);
    return id;
  }
  // The record points to an appointment, and em sets its place among the other messages sent to
  // that number, which matters for answers in free text.
  void confirmacao(const std::string& id, const std::string& tel, const std::string& apptId, const std::string& em) {
    wa(id, {{"dir", "out"}, {"tipo", "confirmacao"}, {"tel", tel}, {"appt", apptId}, {"em", em}});
  }
  // The link here is to a patient and not to an appointment.
  void pos(const std::string& id, const std::string& tel, const std::string& pid, const std::string& em) {
    wa(id, {{"dir", "out"}, {"tipo", "posoperatorio"}, {"tel", tel}, {"pid", pid}, {"em", em}});
  }
};

TEST_F(Respostas, TextosDeConfirmacao) {
  c.SemResposta = true;
  // A null answer means the appointment must stay without waConf. Asking for another time wins
  // over a yes in the same text, as in "sim, mas preciso remarcar", and "simples" shows that
  // starting with "sim" isn't enough.
  struct Caso {
    const char* texto;
    const char* r;
  } casos[] = {{"Sim", "sim"},
               {"sim!", "sim"},
               {"1", "sim"},
               {"1 - confirmo", "sim"},
               {"ok", "sim"},
               {"OK.", "sim"},
               {"confirmado", "sim"},
               {"\xF0\x9F\x91\x8D", "sim"},
               {"2", "remarcar"},
               {"2) remarcar", "remarcar"},
               {"preciso remarcar", "remarcar"},
               {"Não vou poder ir amanhã", "remarcar"},
               {"nao posso ir", "remarcar"},
               {"sim, mas preciso remarcar", "remarcar"},
               {"talvez", nullptr},
               {"simples", nullptr}};
  // A number for each row keeps an answer from reaching another row's appointment: i = 0 gives
  // 5511910001111 and i = 15 gives 5511910017776.
  auto tel = [](size_t i) { return "55119" + std::to_string(10000000 + (i + 1) * 1111); };
  // Patient, appointment and confirmation for the 16 rows, 48 records, are saved in one editar
  // call.
  std::vector<Mudanca> base;
  for (size_t i = 0; i < std::size(casos); ++i) {
    std::string n = std::to_string(i);
    base.push_back({"patients", "p" + n, json{{"nome", "Ana"}, {"tel", tel(i)}}.dump()});
    base.push_back({"appts", "a" + n, json{{"pid", "p" + n}, {"date", "2026-03-11"}, {"status", "agendado"}}.dump()});
    base.push_back({"wa", "c" + n,
                    json{{"dir", "out"}, {"tipo", "confirmacao"}, {"tel", tel(i)}, {"appt", "a" + n},
                         {"em", "2026-03-09T09:00:00"}}
                        .dump()});
  }
  editar(base);
  for (size_t i = 0; i < std::size(casos); ++i) {
    // the answer's own log record plays no part here: routed without one
    waResponderMsg({.de = tel(i), .id = "in" + std::to_string(i), .tipo = "text", .texto = casos[i].texto}, "", c);
    json r = reg("appts", "a" + std::to_string(i));
    if (casos[i].r)
      EXPECT_EQ(r["waConf"]["r"], casos[i].r) << casos[i].texto;
    else
      EXPECT_FALSE(r.contains("waConf")) << casos[i].texto;
  }
  EXPECT_TRUE(respostas().empty());
}

TEST_F(Respostas, ResponsavelConfirmaDoisFilhos) {
  for (auto [p, nome, nasc] : {std::tuple{"f1", "Bia Souza", "2015-04-02"}, std::tuple{"f2", "Caio Souza", "2018-09-09"}})
    pac(p, {{"nome", nome}, {"nasc", nasc}, {"tel", ""}, {"respNome", "Maria Souza"}, {"respTel", "(11) 98765-4321"}});
  // a1 has a status and an empty hist, a2 has neither; both must end confirmed with one entry, so
  // missing fields count as still open.
  appt("a1", {{"pid", "f1"}, {"date", "2026-03-11"}, {"time", "14:30"}, {"status", "agendado"}, {"hist", json::array()}});
  appt("a2", {{"pid", "f2"}, {"date", "2026-03-17"}, {"time", "09:00"}});
  confirmacao("c1", "5511987654321", "a1", "2026-03-09T09:00:00");
  confirmacao("c2", "5511987654321", "a2", "2026-03-09T09:05:00");
  // This number lacks the 9 after the area code that the confirmations were logged with, as
  // WhatsApp may report Brazilian mobiles. It must match all the same, also against the punctuated
  // respTel, and the reply goes to the number as it arrived.
  receber("551187654321", "sim");

  // Equality with this later reading holds only because the test clock stands still.
  int64_t ms = relogio::milis();
  for (const char* a : {"a1", "a2"}) {
    json r = reg("appts", a);
    EXPECT_EQ(r["status"], "confirmado") << a;
    EXPECT_EQ(r["waConf"], (json{{"r", "sim"}, {"t", ms}})) << a;
    EXPECT_EQ(r["hist"], json::array({{{"t", ms}, {"a", "Confirmado pelo paciente no WhatsApp"}}})) << a;
  }
  auto env = respostas();
  // One reply covers both children instead of one message for each.
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0]["to"], "551187654321");
  EXPECT_EQ(env[0]["text"]["body"],
            "Obrigado, Maria! Consultas confirmadas: Bia, amanhã (11/03) às 14:30; Caio, terça-feira (17/03) às "
            "09:00. Até lá!");
}

TEST_F(Respostas, QualConsultaMuda) {
  const std::string tel = "5511987654321";
  pac("p", {{"nome", "Ana Lima"}, {"tel", "(11) 98765-4321"}});
  pac("x", {{"nome", "Outro"}, {"tel", "(21) 97777-6666"}});
  // A list already holding 20 entries, t from 0 to 19: a new one is added at the end and t = 0
  // drops out, leaving t = 1 first.
  json vinte = json::array();
  for (int i = 0; i < 20; ++i) vinte.push_back({{"t", i}, {"a", "antes"}});
  appt("velha", {{"pid", "p"}, {"date", "2026-03-12"}, {"time", "08:00"}, {"status", "agendado"}, {"hist", vinte}});
  // Cancelled before the answer comes, and without hist: the yes is noted in waConf but must
  // neither revive the appointment nor create a list.
  appt("nova", {{"pid", "p"}, {"date", "2026-03-13"}, {"time", "10:00"}, {"status", "cancelado"}});
  // Dated the day before the test's today, with text where hist should be a list. When an entry is
  // written, that text gives way to a new list holding it.
  appt("passada", {{"pid", "p"}, {"date", "2026-03-09"}, {"time", "10:00"}, {"status", "agendado"},
                   {"hist", "não é lista"}});
  appt("alheia", {{"pid", "x"}, {"date", "2026-03-12"}, {"status", "agendado"}});
  confirmacao("c1", tel, "velha", "2026-03-08T09:00:00");
  // Sent an hour after c1 to the same patient, so free text reaches this one alone. Two patients
  // sharing a number, as in the test before, are both answered.
  confirmacao("c2", tel, "nova", "2026-03-08T10:00:00");

  // two pending confirmations of one patient: the newer; already cancelled keeps its status
  receber(tel, "Sim");
  json nova = reg("appts", "nova");
  EXPECT_EQ(nova["status"], "cancelado");
  EXPECT_EQ(nova["waConf"]["r"], "sim");
  EXPECT_EQ(nova["hist"], nullptr) << "nenhuma entrada numa lista que não havia";
  EXPECT_FALSE(reg("appts", "velha").contains("waConf"));
  auto env = respostas();
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0]["text"]["body"], "Obrigado, Ana! Sua consulta de sexta-feira (13/03) às 10:00 está confirmada. Até lá!");

  // answered after it went: free text no longer reaches it
  receber(tel, "2");
  EXPECT_EQ(reg("appts", "nova")["waConf"]["r"], "sim");

  // a past appointment: not by free text, yes by its button
  confirmacao("c3", tel, "passada", "2026-03-09T08:00:00");
  receber(tel, "preciso remarcar");
  EXPECT_FALSE(reg("appts", "passada").contains("waConf"));
  // The payload carries the appointment's id and the answer, so neither its date nor the order of
  // messages matters.
  receber(tel, "Preciso remarcar", "tavik:conf:passada:remarcar");
  json passada = reg("appts", "passada");
  EXPECT_EQ(passada["waConf"]["r"], "remarcar");
  EXPECT_EQ(passada["waRemarcar"], relogio::milis());
  // Asking for another time leaves the status alone; waRemarcar holds when it was asked.
  EXPECT_EQ(passada["status"], "agendado");
  EXPECT_EQ(passada["hist"], json::array({{{"t", relogio::milis()}, {"a", "Paciente pediu para remarcar (WhatsApp)"}}}));
  EXPECT_EQ(respostas().back()["text"]["body"], "Tudo bem, Ana! A clínica vai falar com você para combinar um novo horário.");

  // a button naming another number's appointment changes nothing, with either number
  size_t antes = respostas().size();
  receber(tel, "Confirmo", "tavik:conf:alheia:sim");
  // The same refused button again, now with replies going through the central service, where a
  // counting function takes the place of wcResponder.
  c.Central = true;
  c.Token.clear();
  int centrais = 0;
  waGancho::wcResponder = [&](const std::string&, const std::string&, const std::string&) { ++centrais; };
  receber(tel, "Confirmo", "tavik:conf:alheia:sim");
  EXPECT_FALSE(reg("appts", "alheia").contains("waConf"));
  // Checked before the valid button below, whose reply raises the count to 1.
  EXPECT_EQ(centrais, 0);
  receber(tel, "Confirmo", "tavik:conf:velha:sim");
  json velha = reg("appts", "velha");
  EXPECT_EQ(velha["status"], "confirmado");
  ASSERT_EQ(velha["hist"].size(), 20u) << "as últimas 20";
  EXPECT_EQ(velha["hist"][0]["t"], 1);
  EXPECT_EQ(velha["hist"][19]["a"], "Confirmado pelo paciente no WhatsApp");
  EXPECT_EQ(centrais, 1) << "o número da Tavik responde pelo serviço";
  // The function holds a reference to centrais, a local of this test, and must be gone before the
  // test returns.
  waGancho::wcResponder = nullptr;
  EXPECT_EQ(respostas().size(), antes);
}

TEST_F(Respostas, SemRespostaMudaSemResponder) {
  c.SemResposta = true;
  pac("p", {{"nome", "Ana"}, {"tel", "(11) 98765-4321"}});
  // An empty status can still become "confirmado", just as a missing one can.
  appt("a", {{"pid", "p"}, {"date", "2026-03-11"}, {"status", ""}});
  confirmacao("c", "5511987654321", "a", "2026-03-10T08:00:00");
  receber("5511987654321", "ok");
  EXPECT_EQ(reg("appts", "a")["status"], "confirmado");
  EXPECT_TRUE(respostas().empty());
}

TEST_F(Respostas, PosConsulta) {
  c.SemResposta = true;
  const std::string tel = "5511987654321";
  pac("mae", {{"nome", "Ana"}, {"tel", "(11) 98765-4321"}});
  // The child is reached through the guardian's number, which is also the mother's own, so one
  // incoming number stands for two patients.
  pac("filho", {{"nome", "Beto"}, {"nasc", "2016-01-01"}, {"tel", ""}, {"respNome", "Ana"}, {"respTel", "11 98765-4321"}});
  appt("a", {{"pid", "mae"}, {"date", "2026-03-12"}, {"status", "agendado"}});
  // Older than both follow-ups below, which is why a plain "sim" goes to them and not to the
  // appointment.
  confirmacao("c", tel, "a", "2026-03-09T08:00:00");
  pos("pm", tel, "mae", "2026-03-09T20:00:00");
  pos("pf", tel, "filho", "2026-03-09T21:00:00");

  // a newer post-visit message: "sim" answers it, for both patients of the number
  std::string s = receber(tel, "sim");
  EXPECT_FALSE(reg("appts", "a").contains("waConf"));
  // posRef is the newest follow-up, while posPids lists both patients with that one's first. With
  // two candidates no single pid is written.
  json r = reg("wa", s);
  EXPECT_EQ(r["pos"], "texto");
  EXPECT_EQ(r["posRef"], "pf");
  EXPECT_EQ(r["posPids"], (json{"filho", "mae"}));
  EXPECT_FALSE(r.contains("pid"));
  // quoting one names it
  r = reg("wa", receber(tel, "estou bem", "", "pm"));
  EXPECT_EQ(r["posRef"], "pm");
  EXPECT_EQ(r["pid"], "mae");

  // a bare "1" or quoting the confirmation still confirms
  receber(tel, "1");
  EXPECT_EQ(reg("appts", "a")["waConf"]["r"], "sim");
  // Written again without waConf, so the "sim" found next must come from the quoted answer and not
  // from the bare "1".
  appt("a", {{"pid", "mae"}, {"date", "2026-03-12"}, {"status", "agendado"}});
  receber(tel, "sim", "", "c");
  EXPECT_EQ(reg("appts", "a")["waConf"]["r"], "sim");

  // an ordinary message from the clinic ends the free-text window; the button still finds it
  wa("o1", {{"dir", "out"}, {"tipo", "texto"}, {"tel", "11 98765-4321"}, {"em", "2026-03-09T22:00:00"}});
  EXPECT_FALSE(reg("wa", receber(tel, "tudo certo")).contains("pos"));
  // The button names the patient, so posRef is her own follow-up although the child's is newer.
  r = reg("wa", receber(tel, "Estou com dor", "tavik:pos:mae:dor"));
  EXPECT_EQ(r["pos"], "dor");
  EXPECT_EQ(r["pid"], "mae");
  EXPECT_EQ(r["posRef"], "pm");
  // An answer word the button doesn't know is dropped; it isn't taken as free text either.
  EXPECT_FALSE(reg("wa", receber(tel, "x", "tavik:pos:mae:mal")).contains("pos"));
}

TEST_F(Respostas, ConfirmaEQueixa) {
  c.SemResposta = true;
  const std::string tel = "5511987654321";
  pac("p", {{"nome", "Ana"}, {"tel", "(11) 98765-4321"}});
  appt("a", {{"pid", "p"}, {"date", "2026-03-12"}, {"status", "agendado"}});
  pos("pp", tel, "p", "2026-03-09T08:00:00");
  // The confirmation is the newer message here, 09:00 against 08:00, the reverse of the test
  // above. One answer then writes in two places: the yes on the appointment and the complaint on
  // its own log record.
  confirmacao("c", tel, "a", "2026-03-09T09:00:00");
  json r = reg("wa", receber(tel, "sim, mas estou com dor"));
  EXPECT_EQ(reg("appts", "a")["waConf"]["r"], "sim");
  EXPECT_EQ(r["pos"], "texto");
  EXPECT_EQ(r["posRef"], "pp");
  EXPECT_EQ(r["pid"], "p");
}

TEST(Quando, DiaPorExtenso) {
  // At 13:00 UTC it is the 10th in Brazil too, so "hoje" and "amanhã" are counted from that day.
  relogio::definir([] { return *lerRFC3339("2026-03-10T13:00:00Z"); });
  // The hour is copied as given, "9h" included, and an empty one drops the "às" part. Past days
  // get their weekday as well. A day that doesn't exist, like an empty date, gives empty text.
  struct Caso {
    const char* data;
    const char* hora;
    const char* texto;
  } casos[] = {{"2026-03-10", "", "de hoje"},
               {"2026-03-11", "08:00", "de amanhã (11/03) às 08:00"},
               {"2026-03-17", "", "de terça-feira (17/03)"},
               {"2026-03-08", "9h", "de domingo (08/03) às 9h"},
               {"2026-02-30", "10:00", ""},
               {"", "", ""}};
  for (auto k : casos) EXPECT_EQ(waQuando(k.data, k.hora), k.texto) << k.data;
  // Gives the clock back, so the fixed time doesn't carry over into later tests of the same
  // process.
  relogio::definir({});
}
}  // namespace
