// The checks made just before a queued message goes out, against a real clinic data folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/telefone.hpp"
#include "tests/whatsapp/apoio_respostas.hpp"
#include "whatsapp/whatsapp_enc.hpp"
#include "whatsapp/whatsapp_fila_item.hpp"
#include "whatsapp/whatsapp_modelos.hpp"

using nlohmann::json;

namespace {
// Tuesday 2026-03-10, 10:00 in São Paulo (the fixture's clock).
const DataHora terca{2026, 3, 10, 10, 0, 0};
// The evening before, in the same week as the appointment dated 2026-03-10: seen from here that
// day is "amanhã", seen from terca it is "hoje". The day-word and same-text tests depend on this
// pair.
const DataHora segunda{2026, 3, 9, 18, 0, 0};

// A confirmation queued on Monday for Tuesday at 14:00, so its third parameter still says
// "amanhã". Data and Hora must match the appointment record a test writes, or wfConsultaOk reports
// a changed time; tests that need a mismatch change the record instead.
wfItem conf(std::string appt = "a1") {
  return {.Chave = "conf|" + appt + "|2026-03-10|14:00", .Tipo = "confirmacao", .Quando = "2026-03-09T18:00",
          .Para = "(11) 98765-4321", .Modelo = "tavik_confirmacao",
          .Params = {"Ana", "Dra. Lia", "amanhã, 14:00"}, .Pid = "p1", .Appt = appt, .Data = "2026-03-10",
          .Hora = "14:00"};
}

struct FilaItem : apoio::Respostas {};

// The round trip is compared as JSON rather than field by field, so a field dropped in either
// direction shows up. Fields left empty are not written at all, and reading must accept their
// absence.
TEST(FilaItemJSON, IdaEVoltaEOmitidos) {
  auto i = conf();
  auto j = wfItemJSON(i);
  EXPECT_FALSE(j.contains("payload"));
  EXPECT_FALSE(j.contains("ref"));
  auto de = wfItemDe(j);
  ASSERT_TRUE(de);
  EXPECT_EQ(wfItemJSON(*de), j);
  // A value of the wrong type refuses the whole item instead of falling back to a default: params
  // as a string, params holding a number, appt as a number, and a list where an object belongs.
  EXPECT_FALSE(wfItemDe(json{{"params", "x"}}));
  EXPECT_FALSE(wfItemDe(json{{"params", {1}}}));
  EXPECT_FALSE(wfItemDe(json{{"appt", 3}}));
  EXPECT_FALSE(wfItemDe(json::array()));
}

// The day word is worked out from the clock and Data, not trusted from the stored text. Day words
// at the front are stripped first, even two in a row ("hoje, amanhã, 14:00" becomes "hoje,
// 14:00"), then the right one is put back; a date two days ahead gets none. Only confirmations
// with a date are rewritten.
TEST(FilaItemDia, PalavrasDoDia) {
  struct Caso {
    DataHora agora;
    std::string tipo, data, terceiro, esperado;
  } casos[] = {
      {terca, "confirmacao", "2026-03-10", "amanhã, 14:00", "hoje, 14:00"},
      {segunda, "confirmacao", "2026-03-10", "amanhã, 14:00", "amanhã, 14:00"},
      {terca, "confirmacao", "2026-03-10", "hoje, amanhã, 14:00", "hoje, 14:00"},
      {segunda, "confirmacao", "2026-03-10", "14:00", "amanhã, 14:00"},
      {terca, "confirmacao", "2026-03-12", "hoje, 14:00", "14:00"},
      // the last day of a month: tomorrow is in the next one
      {{2026, 2, 28, 9, 0, 0}, "confirmacao", "2026-03-01", "14:00", "amanhã, 14:00"},
      {terca, "lembrete", "2026-03-10", "amanhã, 14:00", "amanhã, 14:00"},
      {terca, "confirmacao", "", "amanhã, 14:00", "amanhã, 14:00"},
  };
  for (const auto& k : casos) {
    auto i = conf();
    i.Tipo = k.tipo;
    i.Data = k.data;
    i.Params[2] = k.terceiro;
    auto p = wfDiaRelativo(k.agora, i);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[2], k.esperado) << k.terceiro << " em " << k.data;
    // The rewritten parameters come back as a copy and the queued item keeps its own wording, so a
    // later run can work the word out again from the same text.
    EXPECT_EQ(i.Params[2], k.terceiro);
  }
  // With only two parameters there is no third one to rewrite, and the list must come back as it
  // was.
  auto dois = conf();
  dois.Params.pop_back();
  EXPECT_EQ(wfDiaRelativo(terca, dois), dois.Params);
}

// An empty reason lets the message go; any other text is why it is dropped. A confirmed
// appointment stops a confirmation but not a reminder. A missing status still blocks, giving
// "consulta " with nothing after it, and a date stored as the number 20260310 counts as a changed
// time instead of raising an error.
TEST_F(FilaItem, ConsultaAindaDePe) {
  struct Caso {
    const char* nome;
    json registro;  // null: no appointment record
    std::string tipo, motivo;
  } casos[] = {
      {"agendada", {{"date", "2026-03-10"}, {"time", "14:00"}, {"status", "agendado"}}, "confirmacao", ""},
      {"apagada", nullptr, "confirmacao", "consulta apagada"},
      {"mudou de hora", {{"date", "2026-03-10"}, {"time", "15:00"}, {"status", "agendado"}}, "confirmacao",
       "consulta mudou de horário"},
      {"mudou de dia", {{"date", "2026-03-11"}, {"time", "14:00"}, {"status", "agendado"}}, "lembrete",
       "consulta mudou de horário"},
      {"faltou", {{"date", "2026-03-10"}, {"time", "14:00"}, {"status", "faltou"}}, "lembrete", "consulta faltou"},
      {"sem estado", {{"date", "2026-03-10"}, {"time", "14:00"}}, "lembrete", "consulta "},
      {"já confirmada", {{"date", "2026-03-10"}, {"time", "14:00"}, {"status", "confirmado"}}, "confirmacao",
       "já confirmada"},
      {"confirmada, lembrete", {{"date", "2026-03-10"}, {"time", "14:00"}, {"status", "confirmado"}}, "lembrete", ""},
      {"registro ilegível", {{"date", 20260310}, {"time", "14:00"}, {"status", "agendado"}}, "lembrete",
       "consulta mudou de horário"},
  };
  int n = 0;
  for (const auto& k : casos) {
    // Each case gets its own appointment id (c1, c2 and so on), so a record written for one case
    // cannot answer for the next. The deleted case relies on this: nothing was ever written under
    // its id.
    std::string id = "c" + std::to_string(++n);
    if (!k.registro.is_null()) appt(id, k.registro);
    auto i = conf(id);
    i.Tipo = k.tipo;
    EXPECT_EQ(wfConsultaOk(i), k.motivo) << k.nome;
  }
  // An item tied to no appointment has nothing to check and passes.
  auto sem = conf("");
  EXPECT_EQ(wfConsultaOk(sem), "");
}

// The clinic name carries a double space and a trailing one on purpose, to show that the composed
// text tidies them. The number is written without the 55 that the log records use.
wfItem aniversario() {
  return {.Chave = "aniv|p1|2026", .Tipo = "aniversario", .Quando = "2026-03-10T08:00", .Para = "11 98765-4321",
          .Modelo = "tavik_aniversario", .Params = {"Ana", "Clínica  Sorriso "}, .Pid = "p1"};
}

TEST_F(FilaItem, MesmaMensagemHoje) {
  auto i = aniversario();
  std::string texto = wfTextoComposto(terca, i);
  // The log records below reuse this composed text, so it has to be the tidied form: "Clínica
  // Sorriso " must read "Clínica Sorriso" followed by one space.
  ASSERT_NE(texto.find("Clínica Sorriso deseja"), std::string::npos) << texto;
  EXPECT_EQ(wfPular(terca, i), "");
  // the first one failed: the second still goes
  wa("w1", {{"tel", "5511987654321"}, {"dir", "out"}, {"tipo", "aniversario"}, {"em", "2026-03-10T08:01:00"},
            {"st", "falhou"}, {"texto", texto}});
  EXPECT_EQ(wfPular(terca, i), "");
  // yesterday's, another text, another kind, an incoming one: none counts
  wa("w2", {{"tel", "5511987654321"}, {"dir", "out"}, {"tipo", "aniversario"}, {"em", "2026-03-09T08:01:00"},
            {"st", "enviada"}, {"texto", texto}});
  wa("w3", {{"tel", "5511987654321"}, {"dir", "out"}, {"tipo", "aniversario"}, {"em", "2026-03-10T08:01:00"},
            {"st", "enviada"}, {"texto", texto + "!"}});
  wa("w4", {{"tel", "5511987654321"}, {"dir", "out"}, {"tipo", "retorno"}, {"em", "2026-03-10T08:01:00"},
            {"texto", texto}});
  wa("w5", {{"tel", "5511987654321"}, {"dir", "in"}, {"tipo", "aniversario"}, {"em", "2026-03-10T08:01:00"},
            {"texto", texto}});
  EXPECT_EQ(wfPular(terca, i), "");
  // the number without the mobile 9 is the same number
  wa("w6", {{"tel", "551187654321"}, {"dir", "out"}, {"tipo", "aniversario"}, {"em", "2026-03-10T08:02:00"},
            {"st", "entregue"}, {"texto", texto}});
  // 551187654321 has one digit fewer than 5511987654321, yet it matches. This record also agrees
  // on day, kind, direction and text and has not failed, which none of w1 to w5 does.
  EXPECT_EQ(wfPular(terca, i), "a mesma mensagem já saiu hoje para este número");
  auto outro = i;
  outro.Para = "21 98765-4321";
  EXPECT_EQ(wfPular(terca, outro), "");
}

// Repeated wfPular calls must follow the log as it changes under them. The same id w1 is rewritten
// from sent to failed to delivered and then removed, and each answer must reflect the latest state
// rather than what an earlier call saw.
TEST_F(FilaItem, LogAcompanhadoEmCadaMudanca) {
  auto i = aniversario();
  std::string texto = wfTextoComposto(terca, i);
  json r = {{"tel", "5511987654321"}, {"dir", "out"}, {"tipo", "aniversario"}, {"em", "2026-03-10T08:01:00"},
            {"st", "enviada"}, {"texto", texto}};
  wa("w1", r);
  EXPECT_EQ(wfPular(terca, i), "a mesma mensagem já saiu hoje para este número");
  // the delivery failed afterwards: it no longer counts
  r["st"] = "falhou";
  wa("w1", r);
  EXPECT_EQ(wfPular(terca, i), "");
  r["st"] = "entregue";
  wa("w1", r);
  EXPECT_EQ(wfPular(terca, i), "a mesma mensagem já saiu hoje para este número");
  // a record that goes is forgotten
  editar({{"wa", "w1", ""}});
  EXPECT_EQ(wfPular(terca, i), "");
  // another folder's store is read anew
  wa("w2", r);
  EXPECT_EQ(wfPular(terca, i), "a mesma mensagem já saiu hoje para este número");
  // What the process holds is dropped before the file is replaced, so the next check has to load
  // the new, empty log. Without that step the answer could still come from w2.
  esquecer();
  escrever("dados.json", R"({"formato":"tavik-dados","versao":1,"rev":3,"dados":{"wa":{}}})");
  EXPECT_EQ(wfPular(terca, i), "");
}

TEST_F(FilaItem, PacienteQueNaoQuerAutomaticas) {
  pac("p1", {{"nome", "Ana"}, {"tel", "(11) 98765-4321"}, {"waSemAuto", true}});
  EXPECT_EQ(wfPular(terca, aniversario()), "o paciente pediu para não receber mensagens automáticas");
  // The referral notice goes to a colleague, so the patient's refusal does not stop it even though
  // Pid is still p1.
  auto enc = aniversario();
  enc.Tipo = "encaminhamento_agendado";
  enc.Para = "21 99999-0000";
  EXPECT_EQ(wfPular(terca, enc), "");
}

TEST_F(FilaItem, AvaliacaoUmaVezPorAno) {
  wfItem i{.Chave = "aval|p1", .Tipo = "avaliacao", .Quando = "2026-03-10T09:00", .Para = "11 98765-4321",
           .Modelo = "tavik_avaliacao", .Params = {"Ana", "Sorriso", "https://g.page/x"}, .Pid = "p1"};
  // thirteen months ago from another number: goes
  wa("v1", {{"tel", "5521977776666"}, {"dir", "out"}, {"tipo", "avaliacao"}, {"em", "2025-02-10T10:00:00"},
            {"st", "lida"}, {"pid", "p1"}});
  EXPECT_EQ(wfPular(terca, i), "");
  // eleven months ago from another number, same patient: dropped
  wa("v2", {{"tel", "5521977776666"}, {"dir", "out"}, {"tipo", "avaliacao"}, {"em", "2025-04-10T10:00:00"},
            {"st", "lida"}, {"pid", "p1"}});
  const std::string motivo = "o pedido de avaliação já saiu para este paciente nos últimos 12 meses";
  EXPECT_EQ(wfPular(terca, i), motivo);
  // The year's limit matches on either the patient or the number. With p2 and an unused number
  // neither matches; with 21 97777-6666 the number alone is enough, through v2.
  auto outro = i;
  outro.Pid = "p2";
  outro.Para = "31 98888-7777";
  EXPECT_EQ(wfPular(terca, outro), "");
  // same number, another patient id
  outro.Para = "21 97777-6666";
  EXPECT_EQ(wfPular(terca, outro), motivo);
}

// A log record counts only when day, number, appointment and text agree and the send did not fail.
// Each record from x1 to x3 breaks exactly one of these, and x4 breaks none.
TEST_F(FilaItem, ConfirmacaoJaSaiuHoje) {
  auto i = conf();
  EXPECT_FALSE(wfJaSaiuHoje(terca, i));
  // posted yesterday as "amanhã", sent today worded "hoje"
  std::string texto = wfTextoComposto(terca, i);
  ASSERT_NE(texto.find("hoje, 14:00"), std::string::npos) << texto;
  json r = {{"tel", "5511987654321"}, {"dir", "out"}, {"tipo", "confirmacao"}, {"em", "2026-03-10T08:00:00"},
            {"st", "falhou"}, {"texto", texto}, {"appt", "a1"}};
  wa("x1", r);
  EXPECT_FALSE(wfJaSaiuHoje(terca, i));
  r["st"] = "entregue";
  r["appt"] = "a2";
  wa("x2", r);
  EXPECT_FALSE(wfJaSaiuHoje(terca, i));
  r["appt"] = "a1";
  // Composed as of Monday, the text says "amanhã", so it differs from today's "hoje" wording and
  // does not count.
  r["texto"] = wfTextoComposto(segunda, i);
  wa("x3", r);
  EXPECT_FALSE(wfJaSaiuHoje(terca, i));
  r["texto"] = texto;
  wa("x4", r);
  EXPECT_TRUE(wfJaSaiuHoje(terca, i));
  // x4 is still in the log here, so only the changed template name turns the answer to false.
  auto semModelo = i;
  semModelo.Modelo = "nao_existe";
  EXPECT_FALSE(wfJaSaiuHoje(terca, semModelo));
}

// The referral cards and patient fields, as the secure-links module would give them.
struct FilaEnc : testing::Test {
  // The hooks read this and cartoes at each call, so a test may change them between two checks
  // without installing the hooks again.
  std::optional<waEncPaciente> paciente;
  std::vector<json> cartoes;
  void SetUp() override {
    encGancho::wfEncPaciente = [this](const std::string& pid) {
      return pid == "p1" ? paciente : std::nullopt;
    };
    // Returns the first card whose number has the same chaveTel key, so "(21) 97777-1111" and "21
    // 97777-1111" meet. With aceito set, a card without an aceite is passed over and the search
    // goes on.
    auto porTel = [this](std::string_view t, bool aceito) -> std::optional<json> {
      for (const auto& c : cartoes) {
        std::string tel = c.value("tel", "");
        if (chaveTel(tel) != chaveTel(t)) continue;
        if (aceito && !c.contains("aceite")) continue;
        return c;
      }
      return std::nullopt;
    };
    encGancho::encCartaoAceito = [porTel](std::string_view t) { return porTel(t, true); };
    encGancho::encCartaoDoTel = [porTel](std::string_view t) { return porTel(t, false); };
    encGancho::encCartaoDoEnvio = [this](std::string_view envio) -> std::optional<json> {
      for (const auto& c : cartoes)
        if (c.value("envio", "") == envio) return c;
      return std::nullopt;
    };
    // Rewrites the item in place and returns a reason, empty when all is well. "(21) 97777-1111"
    // becomes "5521977771111" in para, and the name goes into the first parameter. A card without
    // a number leaves the item untouched.
    encGancho::wfEncDoCartao = [](json& item, const json& cartao, const std::string& nome) -> std::string {
      std::string tel = cartao.value("tel", "");
      if (tel.empty()) return "o cartão de encaminhamento do colega está sem o WhatsApp (Configurações → Encaminhamentos)";
      item["para"] = "55" + telDigitos(tel);
      item["params"][0] = nome;
      return "";
    };
  }
  // The hooks are global and most of them capture this fixture; left in place, they would point at
  // a destroyed object in the next test.
  void TearDown() override {
    encGancho::wfEncPaciente = {};
    encGancho::encCartaoAceito = {};
    encGancho::encCartaoDoTel = {};
    encGancho::encCartaoDoEnvio = {};
    encGancho::wfEncDoCartao = {};
  }
  static wfItem aviso(std::string tipo, std::string para, std::string pid = "p1") {
    // The template name is built before tipo is moved into the item; after the move tipo could no
    // longer be relied on.
    std::string modelo = "tavik_" + tipo;
    return {.Chave = "enc|1", .Tipo = std::move(tipo), .Para = std::move(para), .Modelo = std::move(modelo),
            .Params = {"Dr. Rui", "Sorriso", "Ana Souza"}, .Pid = std::move(pid), .Ref = "r1"};
  }
};

// The old number in the acceptance's antes ties the card to the record, so the notice may follow
// the colleague to the new number. The accepted name is trimmed and replaces the one queued.
TEST_F(FilaEnc, SegueOCartaoDoColega) {
  // the colleague accepted on a new number; the record still holds the old one
  cartoes = {{{"tel", "(21) 97777-1111"}, {"colega", "Rui"},
              {"aceite", {{"nome", "  Dr. Rui Lima "}, {"antes", "(21) 96666-0000"}}}}};
  paciente = waEncPaciente{.encTel = "21 96666-0000", .encQR = std::nullopt};
  auto i = aviso("encaminhamento_agendado", "21 97777-1111");
  EXPECT_EQ(wfEncConferir(i), "");
  EXPECT_EQ(i.Para, "5521977771111");
  EXPECT_EQ(i.Params[0], "Dr. Rui Lima");
  // the record names another colleague
  paciente = waEncPaciente{.encTel = "31 95555-0000", .encQR = std::nullopt};
  auto j = aviso("encaminhamento_agendado", "21 97777-1111");
  EXPECT_EQ(wfEncConferir(j), "o prontuário não tem este colega no Telefone do dentista");
  // no acceptance on that number
  auto k = aviso("encaminhamento_agendado", "31 95555-0000");
  EXPECT_EQ(wfEncConferir(k),
            "o colega não aceitou receber os avisos automáticos neste número (no prontuário: Convidar o colega para "
            "receber os avisos)");
  // an invitation on the record lets it go unchanged
  paciente = waEncPaciente{.encTel = "", .encQR = json{{"colegaTel", "31 95555-0000"}, {"avisar", true}}};
  auto l = aviso("encaminhamento_agendado", "31 95555-0000");
  EXPECT_EQ(wfEncConferir(l), "");
  // No card took part here, so the number keeps the form it was queued in, without the 55.
  EXPECT_EQ(l.Para, "31 95555-0000");
  paciente = waEncPaciente{.encTel = "", .encQR = json{{"colegaTel", "31 95555-0000"}, {"avisar", false}}};
  EXPECT_NE(wfEncConferir(l), "");
  // Only referral notices are checked: a birthday message to the same number passes although the
  // invitation now has avisar false.
  auto outro = aviso("aniversario", "31 95555-0000");
  EXPECT_EQ(wfEncConferir(outro), "");
}

TEST_F(FilaEnc, AvisoDeRecebido) {
  cartoes = {{{"tel", "(21) 97777-1111"}, {"colega", "Rui"}, {"envio", "r9"}}};
  // without a patient: the card of the notice's number
  auto i = aviso("encaminhamento_recebido", "21 97777-1111", "");
  EXPECT_EQ(wfEncConferir(i), "");
  // This card has no acceptance, so the name comes from its colega field.
  EXPECT_EQ(i.Params[0], "Rui");
  auto j = aviso("encaminhamento_recebido", "31 95555-0000", "");
  EXPECT_EQ(wfEncConferir(j),
            "o número do aviso não é o WhatsApp de nenhum cartão de encaminhamento (Configurações → Encaminhamentos)");
  // the card the referral arrived through wins, whatever the number
  j.Ref = "r9";
  // The same item was refused just above for its number. Ref r9 now finds the card by its envio,
  // and the notice is redirected to that card's number.
  EXPECT_EQ(wfEncConferir(j), "");
  EXPECT_EQ(j.Para, "5521977771111");
}
}  // namespace
