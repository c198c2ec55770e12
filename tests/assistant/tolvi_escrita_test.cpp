// The assistant's writes over a clinic's data: one effect per Idempotency-Key, the slot checks
// and the status rules of confirming, rescheduling and cancelling.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "assistant/tolvi_escrita.hpp"
#include "assistant/tolvi_rele.hpp"
#include "base/json.hpp"
#include "data/dados.hpp"
#include "data/mudancas.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/assistant/apoio_tolvi.hpp"

namespace {
// Sends write requests through the relay's processing call and judges them twice: by the status
// and JSON of the reply, and by what the store holds afterwards. A fixture pins the clock, seeds
// one professional and one patient, and wraps each request in a wire envelope before processing
// it. Requests within a test build on one another: earlier ones occupy slots or leave markers that
// later ones run into, so their order matters. Refusals are compared as whole bodies, so a changed
// message fails just as a changed status does.
json recusa(const std::string& erro, const std::string& mensagem) { return {{"erro", erro}, {"mensagem", mensagem}}; }

// Kept as text, not as a json value, because a replay is matched on the body's exact characters.
// The start is 23 hours after the fixed clock, so it clears both the 2 h notice and the 30-day
// limit.
const std::string marcarCorpo =
    R"({"paciente_id": "p1", "procedimento": "Avaliação", "inicio": "2026-03-04T09:00:00-03:00"})";

struct Escrita : apoio::TolviBase {
  void SetUp() override {
    TolviBase::SetUp();
    // Tuesday 2026-03-03 10:00 here
    auto agora = relogio::Instante(std::chrono::milliseconds(apoio::msLocal(2026, 3, 3, 10, 0)));
    // The lambda holds its own copy of the instant, since it is called long after SetUp has
    // returned. Time stands still during a test, so notice and "already past" checks give the same
    // result on each run.
    relogio::definir([agora] { return agora; });
    gravar("config", "equipe", R"({"lista": [{"id": "a", "nome": "Ana"}]})");
    gravar("patients", "p1", R"({"nome": "Caio", "tel": "(81) 99999-0000"})");
  }
  // Seeds a record through the same change path that edits use, under sincTrava, rather than
  // touching the collections directly. The ASSERT leaves only this helper when it fails; the
  // calling test goes on, and the printed collection and id tell which seed was refused.
  void gravar(const std::string& k, const std::string& id, const std::string& v) {
    auto b = bancoAberto();
    std::lock_guard g(sincTrava);
    ASSERT_TRUE(aplicarMudancasDe(*b, {{k, id, v}}, 0, "tavik")) << k << "/" << id;
  }
  // As the relay hands it over: the envelope of the wire, the folder captured.
  tolviResultado pedir(const std::string& rota, const std::string& corpo, const std::string& idem = "",
                          const std::string& param = "") {
    // The body travels in "bruto" as unparsed text while "corpo" stays null, which lets tests send
    // broken JSON or a body differing by one space. An empty idem stands for a request without a
    // key.
    auto p = tolviPedDe(json{{"id", "x"}, {"metodo", "POST"}, {"rota", rota}, {"param", param}, {"query", nullptr},
                             {"corpo", nullptr}, {"bruto", corpo}, {"idem", idem}});
    EXPECT_TRUE(p);
    // Read at each call, so a request made after the test switches accounts runs against the new
    // folder, not the one open at SetUp.
    p->pasta = idDaPasta();
    return tolviProcessarSeguro(*p);
  }
  // Loads the store and parses every record of one collection into a copy, so callers can look at
  // it after the lock is released. A collection that was never written comes back empty, because
  // indexing the map creates it.
  std::map<std::string, json> colecao(const std::string& k) {
    auto b = bancoAberto();
    std::lock_guard g(b->trava);
    EXPECT_TRUE(bancoCarregar(*b));
    std::map<std::string, json> r;
    for (const auto& [id, v] : b->colecoes[k]) r[id] = json::parse(v);
    return r;
  }
  // An id that doesn't exist gives a null json rather than an exception, because the map's
  // operator[] inserts an empty entry in the temporary copy.
  json appt(const std::string& id) { return colecao("appts")[id]; }
  // The record's bytes as the store holds them, to tell "nothing written" from "written the same".
  std::string bruto(const std::string& k, const std::string& id) {
    auto b = bancoAberto();
    std::lock_guard g(b->trava);
    const auto& col = b->colecoes[k];
    auto it = col.find(id);
    // A missing record reads as empty text, so comparing before and after also works for ids that
    // never existed, such as c9 in the status table.
    return it == col.end() ? "" : it->second;
  }
};
}  // namespace

TEST_F(Escrita, UmEfeitoPorChave) {
  auto r1 = pedir("POST /consultas", marcarCorpo, "k-1");
  ASSERT_EQ(r1.status, 201) << r1.corpo.dump();
  std::string id = r1.corpo["id"];
  EXPECT_EQ(r1.corpo["inicio"], "2026-03-04T09:00:00-03:00");
  EXPECT_EQ(r1.corpo["status"], "agendada");
  json a = appt(id);
  EXPECT_EQ(a["origem"], "tolvi");
  EXPECT_EQ(a["tipo"], "consulta");
  // The request gives neither a duration nor a professional: both are filled in here, the
  // professional being the only one on the team.
  EXPECT_EQ(a["dur"], 30);
  EXPECT_EQ(a["prof"], "a");
  EXPECT_EQ(a["hist"][0]["a"], "Agendado para 04/03 às 09:00 pelo Tolvi");
  // The marker ties the key to the account folder. The zero character between them keeps pairs
  // apart that would otherwise join into the same text, such as "ab" + "c" and "a" + "bc". It is
  // built with a count because a plain "\0" literal would become an empty string.
  EXPECT_EQ(a["tolviIdem"], tolviResumo(idDaPasta() + std::string(1, '\0') + "k-1"));

  // the appointment is confirmed meanwhile: the replay shows it as it is now
  ASSERT_EQ(pedir("POST /consultas/{id}/confirmar", "{}", "", id).status, 200);
  // The replay keeps the first reply's 201, yet its body is read from the current record, hence
  // "confirmada" where the first reply said "agendada".
  auto r2 = pedir("POST /consultas", marcarCorpo, "k-1");
  EXPECT_EQ(r2.status, 201);
  EXPECT_EQ(r2.corpo["id"], id);
  EXPECT_EQ(r2.corpo["status"], "confirmada");
  EXPECT_EQ(colecao("appts").size(), 1u);

  std::string umEspaco = marcarCorpo;
  // The space goes right after the opening brace: the JSON means the same, but the text differs,
  // and that is enough to be refused.
  umEspaco.insert(1, " ");
  const json reusada = recusa("idempotency_key_reutilizada", "Esta Idempotency-Key já foi usada com outro pedido.");
  EXPECT_EQ(pedir("POST /consultas", umEspaco, "k-1").corpo, reusada) << "one space more is another body";
  EXPECT_EQ(pedir("POST /pacientes", marcarCorpo, "k-1").corpo, reusada) << "another route";

  // without a key each call books; the second one finds the slot taken
  std::string outroHorario = R"({"paciente_id": "p1", "procedimento": "Avaliação", "inicio": "2026-03-04T10:00:00-03:00"})";
  // Uses 10:00 because the keyed booking above already holds 09:00. The repeat is then refused by
  // the slot check alone, which leaves two appointments in total.
  EXPECT_EQ(pedir("POST /consultas", outroHorario).status, 201);
  EXPECT_EQ(pedir("POST /consultas", outroHorario).corpo, recusa("horario_indisponivel", "Horário ocupado."));
  EXPECT_EQ(colecao("appts").size(), 2u);

  // the same key in another account books there
  apoio::abrirPastaDaConta(base(), "outra-conta");
  // Comes after the new folder is opened and before any request, so the assistant works from that
  // account's state. The team and the patient are then seeded again because the new folder has
  // neither.
  tolviRecarregar();
  gravar("config", "equipe", R"({"lista": [{"id": "a", "nome": "Ana"}]})");
  gravar("patients", "p1", R"({"nome": "Caio", "tel": "(81) 99999-0000"})");
  auto r3 = pedir("POST /consultas", marcarCorpo, "k-1");
  EXPECT_EQ(r3.status, 201) << r3.corpo.dump();
  EXPECT_NE(r3.corpo["id"], id);
  EXPECT_EQ(colecao("appts").size(), 1u);
}

// The store lost, unwritable or never written: the marker in the record answers the retry.
TEST_F(Escrita, RepeticaoAchaOMarcador) {
  // Makes only the saving of the keys fail. The booking must still answer 201, since the
  // appointment itself was written, and the failure shows up in the log instead of in the reply.
  ambiente.definir("TAVIK_TESTE_FALHA", "tolvi-idem:erro");
  auto r1 = pedir("POST /consultas", marcarCorpo, "k-2");
  ASSERT_EQ(r1.status, 201) << r1.corpo.dump();
  EXPECT_FALSE(std::filesystem::exists(arquivo("tolvi-idem.json")));
  EXPECT_NE(log().find("tolvi: não gravei as chaves de idempotência:"), std::string::npos);
  // Lifted before the retry, so the second request runs under normal conditions and finds the
  // booking although its key was never saved.
  ambiente.tirar("TAVIK_TESTE_FALHA");
  auto r2 = pedir("POST /consultas", marcarCorpo, "k-2");
  EXPECT_EQ(r2.status, 201);
  EXPECT_EQ(r2.corpo["id"], r1.corpo["id"]);

  auto p1 = pedir("POST /pacientes", R"({"nome": "Dora", "telefone": "+5581988887777"})", "k-3");
  ASSERT_EQ(p1.status, 201) << p1.corpo.dump();
  ASSERT_TRUE(std::filesystem::exists(arquivo("tolvi-idem.json")));
  // The single entry belongs to k-3. Neither the failed save for k-2 nor its retry, which was
  // answered from the record, added one.
  json store = json::parse(apoio::lerTudo(arquivo("tolvi-idem.json")));
  EXPECT_EQ(store.size(), 1u) << "the failed write left nothing behind";
  // Takes away the saved key between two identical requests, so the second must recognise the
  // patient by the marker. Otherwise Dora would be registered twice and the count below would be 3
  // instead of 2.
  std::filesystem::remove(arquivo("tolvi-idem.json"));
  auto p2 = pedir("POST /pacientes", R"({"nome": "Dora", "telefone": "+5581988887777"})", "k-3");
  EXPECT_EQ(p2.status, 201);
  EXPECT_EQ(p2.corpo["id"], p1.corpo["id"]);
  EXPECT_EQ(colecao("appts").size(), 1u);
  EXPECT_EQ(colecao("patients").size(), 2u);

  // a damaged store is set aside, not overwritten
  TolviBase::escrever("tolvi-idem.json", "{quebrado");
  // Uses a key not seen before, so the request has something to save and runs into the damaged
  // file. It must succeed anyway.
  ASSERT_EQ(pedir("POST /consultas/{id}/confirmar", "{}", "k-4", r1.corpo["id"]).status, 200);
  bool guardado = false;
  // Only the start of the name is checked, as the ending varies. The flag is accumulated because
  // the folder holds other files too.
  for (const auto& e : std::filesystem::directory_iterator(pasta()))
    guardado |= e.path().filename().string().starts_with("tolvi-idem.json.estragado-");
  EXPECT_TRUE(guardado);
  EXPECT_TRUE(json::parse(apoio::lerTudo(arquivo("tolvi-idem.json"))).is_object());
}

TEST_F(Escrita, RecusasDoCorpoEDoHorario) {
  const std::string cheios = "inicio: em minutos cheios.";
  struct Caso {
    std::string corpo;
    int status;
    json esperado;
  };
  // Builds a body with the given start and puts extra text before the closing brace. The extra may
  // repeat a field: the parser keeps the last value, so adding "paciente_id": "p9" overrides the
  // p1 written first.
  auto com = [](const std::string& inicio, const std::string& extra = "") {
    return R"({"paciente_id": "p1", "procedimento": "Avaliação", "inicio": ")" + inicio + "\"" + extra + "}";
  };
  // The dates are chosen against the clock at Tuesday 10:00: 09:59 is one minute gone, 11:30 is 90
  // minutes ahead and short of the 2 h notice, April 10 is 38 days away and past the 30, and March
  // 7 is a Saturday. "[]" and "null" are valid JSON but not objects, so they are refused like the
  // truncated text.
  const std::vector<Caso> casos = {
      {"[]", 400, recusa("json_invalido", "O corpo deve ser um objeto JSON.")},
      {"null", 400, recusa("json_invalido", "O corpo deve ser um objeto JSON.")},
      {"{\"a\":", 400, recusa("json_invalido", "O corpo deve ser um objeto JSON.")},
      {com("2026-03-04T09:00:30-03:00"), 400, recusa("inicio_invalido", cheios)},
      {com("2026-03-04 09:00"), 400,
       recusa("inicio_invalido", "inicio: data e hora ISO 8601 com fuso, por exemplo 2026-11-14T09:00:00-03:00.")},
      {com("2026-03-03T09:59:00-03:00"), 409, recusa("horario_indisponivel", "Esse horário já passou.")},
      {com("2026-03-03T11:30:00-03:00"), 409,
       recusa("horario_indisponivel", "Com menos antecedência do que a agenda do profissional aceita (2 h).")},
      {com("2026-04-10T09:00:00-03:00"), 409,
       recusa("horario_indisponivel", "Mais longe do que a agenda do profissional abre (30 dias).")},
      {com("2026-03-04T07:30:00-03:00"), 409,
       recusa("horario_indisponivel", "Fora do expediente do profissional (ou dia bloqueado).")},
      {com("2026-03-07T09:00:00-03:00"), 409,
       recusa("horario_indisponivel", "Fora do expediente do profissional (ou dia bloqueado).")},
      {com("2026-03-04T09:00:00-03:00", R"(, "paciente_id": "p9")"), 404,
       recusa("paciente_nao_encontrado", "Paciente não encontrado.")},
      {com("2026-03-04T09:00:00-03:00", R"(, "procedimento": "Implante")"), 400,
       recusa("procedimento_desconhecido", "Procedimento fora da lista de GET /procedimentos.")},
      {com("2026-03-04T09:00:00-03:00", R"(, "profissional": "Zeca")"), 400,
       recusa("profissional_desconhecido", "Profissional não encontrado na equipe.")},
  };
  for (const auto& c : casos) {
    // The body is part of the key, so no case can be taken for a replay of another. Sending a key
    // at all is what gives meaning to the later check that no keys file exists.
    auto r = pedir("POST /consultas", c.corpo, "k-" + c.corpo);
    EXPECT_EQ(r.status, c.status) << c.corpo;
    EXPECT_EQ(r.corpo, c.esperado) << c.corpo;
  }
  EXPECT_TRUE(colecao("appts").empty());
  EXPECT_FALSE(std::filesystem::exists(arquivo("tolvi-idem.json"))) << "refusals are never recorded";

  // off the slot grid but inside working hours, in UTC
  auto r = pedir("POST /consultas", com("2026-03-04T12:07:00Z"));
  ASSERT_EQ(r.status, 201) << r.corpo.dump();
  // 12:07 UTC is 09:07 at the clinic's -03:00, and the record keeps local time.
  EXPECT_EQ(appt(r.corpo["id"])["time"], "09:07");
}

TEST_F(Escrita, StatusAoConfirmarRemarcarECancelar) {
  // Occupies 09:00 to 10:00 and carries both WhatsApp flags, which a move to another time must
  // clear. The records below give the other statuses, plus a block that must not be treated as an
  // appointment.
  gravar("appts", "c1", R"({"id": "c1", "date": "2026-03-05", "time": "09:00", "dur": 60, "pid": "p1", "status": "confirmado", "waConf": 1, "waRemarcar": true})");
  gravar("appts", "c2", R"({"id": "c2", "date": "2026-03-05", "time": "11:00", "pid": "p1", "status": "aguardando"})");
  gravar("appts", "c3", R"({"id": "c3", "date": "2026-03-05", "time": "14:00", "pid": "p1", "status": "desm_pac"})");
  gravar("appts", "c4", R"({"id": "c4", "date": "2026-03-02", "time": "14:00", "pid": "p1", "status": "atendido"})");
  gravar("appts", "c5", R"({"id": "c5", "date": "2026-03-06", "time": "09:00", "pid": "p1", "status": "cancelado"})");
  gravar("appts", "b1", R"({"id": "b1", "date": "2026-03-06", "time": "09:00", "tipo": "bloqueio"})");

  // One request against one seeded record. The stored text is compared as well as the reply,
  // because a 200 may mean that there was nothing to change.
  struct Caso {
    std::string rota, id, corpo;
    int status;
    json erro;  // null: success
    bool escreve;
  };
  const std::string sufixo = "POST /consultas/{id}/";
  // Asking for the state a record is already in succeeds without a write: confirming c2 while it
  // waits, cancelling c5 again, moving c1 to its own time. Moving c2 to 09:30 fails because c1
  // runs until 10:00. As no row writes, the rows don't depend on their order and c1 is still at
  // 09:00 afterwards.
  const std::vector<Caso> casos = {
      {"confirmar", "c2", "{}", 200, nullptr, false},
      {"confirmar", "c3", "{}", 409, recusa("status_invalido", "A consulta está paciente desmarcou: não dá para confirmar."), false},
      {"confirmar", "b1", "{}", 404, recusa("nao_encontrado", "Consulta não encontrada."), false},
      {"confirmar", "c9", "{}", 404, recusa("nao_encontrado", "Consulta não encontrada."), false},
      {"cancelar", "c5", "{}", 200, nullptr, false},
      {"cancelar", "c4", "{}", 409, recusa("status_invalido", "A consulta está atendido: não dá para cancelar."), false},
      {"remarcar", "c4", R"({"inicio": "2026-03-06T10:00:00-03:00"})", 409,
       recusa("status_invalido", "A consulta está atendido: não dá para remarcar."), false},
      {"remarcar", "c1", R"({"inicio": "2026-03-05T09:00:00-03:00"})", 200, nullptr, false},
      {"remarcar", "c2", R"({"inicio": "2026-03-05T09:30:00-03:00"})", 409, recusa("horario_indisponivel", "Horário ocupado."), false},
  };
  for (const auto& c : casos) {
    std::string antes = bruto("appts", c.id);
    auto r = pedir(sufixo + c.rota, c.corpo, "", c.id);
    EXPECT_EQ(r.status, c.status) << c.rota << " " << c.id << ": " << r.corpo.dump();
    if (!c.erro.is_null()) EXPECT_EQ(r.corpo, c.erro) << c.rota << " " << c.id;
    else EXPECT_EQ(r.corpo["id"], c.id);
    EXPECT_EQ(bruto("appts", c.id) != antes, c.escreve) << c.rota << " " << c.id;
  }

  // rescheduling a confirmed appointment asks for a new confirmation
  auto r = pedir(sufixo + "remarcar", R"({"inicio": "2026-03-05T10:00:00-03:00"})", "", "c1");
  // The move to 10:00 makes c1 end at 11:00, exactly when c2 starts: appointments that touch don't
  // collide.
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  json c1 = appt("c1");
  EXPECT_EQ(c1["status"], "agendado");
  EXPECT_EQ(c1["time"], "10:00");
  EXPECT_FALSE(c1.contains("waConf"));
  EXPECT_FALSE(c1.contains("waRemarcar"));
  // A single request leaves three history lines, one for each thing it changed: the time, the
  // status and the pending request to reschedule. Their order is checked too.
  std::vector<std::string> linhas;
  for (const auto& h : c1["hist"]) linhas.push_back(h["a"]);
  EXPECT_EQ(linhas, (std::vector<std::string>{"Remarcado de 05/03 às 09:00 para 05/03 às 10:00 pelo Tolvi",
                                              "Confirmado → Agendado (remarcada: confirmar de novo)",
                                              "Pedido de remarcar resolvido"}));

  // a long reason is cut; the history keeps its last 20 entries
  json h = json::array();
  // With the cancellation there are 26 entries, so the six oldest (t from 0 to 5) drop out and the
  // new one lands last, at index 19.
  for (int i = 0; i < 25; ++i) h.push_back({{"t", i}, {"a", "velha"}});
  gravar("appts", "c6", json{{"id", "c6"}, {"date", "2026-03-06"}, {"time", "15:00"}, {"pid", "p1"}, {"status", "agendado"}, {"hist", h}}.dump());
  std::string motivo(250, 'x');
  // The reason has spaces and a newline around 250 letters. They are trimmed before the cut at
  // 200; otherwise the two leading spaces would take the place of two letters.
  ASSERT_EQ(pedir(sufixo + "cancelar", json{{"motivo", "  " + motivo + "\n"}}.dump(), "", "c6").status, 200);
  json c6 = appt("c6");
  EXPECT_EQ(c6["status"], "desm_pac");
  ASSERT_EQ(c6["hist"].size(), 20u);
  EXPECT_EQ(c6["hist"][19]["a"], "Agendado → Paciente desmarcou (pelo Tolvi): " + motivo.substr(0, 200));
  EXPECT_EQ(c6["hist"][19]["origem"], "tolvi");
}

TEST_F(Escrita, PreCadastro) {
  // The stored text from before the request, to show that a pre-registration whose phone is
  // already known leaves the record, and above all its name, as it was.
  const std::string fora = bruto("patients", "p1");
  auto r = pedir("POST /pacientes", R"({"nome": "Outro Nome", "telefone": "+55 81 99999-0000"})", "k-5");
  EXPECT_EQ(r.status, 200) << r.corpo.dump();
  EXPECT_EQ(r.corpo["id"], "p1");
  EXPECT_EQ(colecao("patients").size(), 1u);
  EXPECT_EQ(bruto("patients", "p1"), fora);
  EXPECT_EQ(pedir("POST /pacientes", R"({"nome": "Outro Nome", "telefone": "+55 81 99999-0000"})", "k-5").status, 200)
      << "a 200 without change is recorded and answered again";

  // Each value is a piece of JSON pasted into the body. " J " trims to one letter, "É" takes two
  // bytes but is still one character, 42 isn't a string, and the escapes decode to blanks only.
  for (const char* nome : {R"(" J ")", R"("É")", "42", R"("\t\n")"})
    EXPECT_EQ(pedir("POST /pacientes", std::string(R"({"telefone": "+5581988887777", "nome": )") + nome + "}").corpo,
              recusa("nome_invalido", "Informe o nome do paciente."))
        << nome;
  // The name is valid here, so the refusal comes from the phone, which lacks an area code.
  EXPECT_EQ(pedir("POST /pacientes", R"({"nome": "Júlia", "telefone": "9999"})").corpo,
            recusa("telefone_invalido", "Informe o telefone com DDD, por exemplo +5581999990000."));

  std::string longo;
  for (int i = 0; i < 60; ++i) longo += "Çá ";
  auto n = pedir("POST /pacientes", json{{"nome", longo}, {"telefone", "81 3333-4444"}}.dump());
  ASSERT_EQ(n.status, 201) << n.corpo.dump();
  json p = colecao("patients")[n.corpo["id"]];
  // "Çá " is 3 characters in 5 bytes. The 100th character is the "Ç" after 33 repeats, so the cut
  // falls at 33 × 5 + 2 = 167 bytes; cutting at 100 bytes would keep only 60 characters.
  EXPECT_EQ(p["nome"], longo.substr(0, longo.size() / 60 * 33 + 2)) << "100 characters, not bytes";
  EXPECT_EQ(p["tel"], "(81) 3333-4444");
  EXPECT_EQ(p["origem"], "tolvi");
  EXPECT_FALSE(p.contains("tolviIdem")) << "no key, no marker";
}
