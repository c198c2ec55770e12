// Meta's webhook bodies turned into data: incoming messages of every type as message-log records,
// the phone-number filter of each mode, delivery states by rank, and the charges counted.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/whatsapp/apoio_respostas.hpp"
#include "whatsapp/whatsapp_custos.hpp"
#include "whatsapp/whatsapp_respostas.hpp"
#include "whatsapp/whatsapp_webhook.hpp"

using nlohmann::json;

namespace {
const std::string tel = "5511987654321";

// The static builders make the JSON that processar hands to waProcessar as text, so each test goes
// through the parser too. Results are then read back from the stored records or from the costs
// file, not from a return value.
struct Webhook : apoio::Respostas {
  // One webhook body with one change under the phone-number id.
  static std::string corpo(const std::string& pid, json mensagens, json estados = json::array(),
                           json contatos = json::array()) {
    json v = {{"messaging_product", "whatsapp"}, {"metadata", {{"phone_number_id", pid}}}};
    // An empty list leaves its key out altogether, so a body with only states has no "messages"
    // member.
    if (!contatos.empty()) v["contacts"] = contatos;
    if (!mensagens.empty()) v["messages"] = mensagens;
    if (!estados.empty()) v["statuses"] = estados;
    // The extra braces around entry and changes make each an array holding one object; with one
    // pair fewer, nlohmann would build a plain object.
    return json{{"object", "whatsapp_business_account"},
                {"entry", {{{"id", "777"}, {"changes", {{{"field", "messages"}, {"value", v}}}}}}}}
        .dump();
  }
  // The content goes under a key named after the type, as in {"type": "text", "text": {...}}. A
  // null content leaves that key out, which is how the audio, unsupported and ephemeral messages
  // are built.
  static json msg(const std::string& id, const std::string& tipo, json corpoTipo = nullptr) {
    json m = {{"from", tel}, {"id", id}, {"timestamp", "1773147600"}, {"type", tipo}};
    if (!corpoTipo.is_null()) m[tipo] = corpoTipo;
    return m;
  }
  static json estado(const std::string& id, const std::string& st, json extra = json::object()) {
    json s = {{"id", id}, {"status", st}, {"timestamp", "1773147600"}, {"recipient_id", tel}};
    // Members of extra are merged last, so they add to the defaults and would replace one of the
    // same name.
    s.update(extra);
    return s;
  }
  bool processar(const std::string& texto) { return waProcessar(pasta, texto, c); }
  // With exceptions off, unreadable text gives a discarded value instead of a throw, and the test
  // fails at its own comparison.
  json custos() { return json::parse(apoio::lerTudo(arqCustosWA()), nullptr, false); }
};
}  // namespace

TEST_F(Webhook, CadaTipoViraRegistro) {
  c.SemResposta = true;
  // out1 has to be in the log before the webhook arrives: the reaction r1 is written onto it, and
  // t1 cites it as context.
  wa("out1", {{"dir", "out"}, {"tel", tel}, {"tipo", "conversa"}, {"em", "2026-03-10T09:00:00"}});
  json ms = json::array({
      msg("t1", "text", {{"body", "Bom dia"}}),
      msg("b1", "button", {{"payload", "outra:coisa"}, {"text", "Ok"}}),
      msg("i1", "interactive", {{"type", "button_reply"}, {"button_reply", {{"id", "bt:1"}, {"title", "Sim"}}}}),
      msg("i2", "interactive", {{"type", "list_reply"}, {"list_reply", {{"id", "li:2"}, {"title", "Terça"}}}}),
      msg("d1", "document", {{"id", "MEDIA123456"}, {"mime_type", "application/pdf"}, {"filename", "exame.pdf"},
                             {"caption", "meu exame"}}),
      msg("im1", "image", {{"id", "MEDIA999999"}, {"mime_type", "image/jpeg"}}),
      msg("a1", "audio"),
      msg("l1", "location", {{"latitude", -23.5}, {"longitude", -46.25}}),
      msg("l2", "location", {{"latitude", 1}, {"longitude", 2}, {"name", "Clínica"}, {"address", "Rua A, 1"}}),
      msg("u1", "unsupported"),
      msg("e1", "ephemeral"),
      msg("r1", "reaction", {{"message_id", "out1"}, {"emoji", "\xF0\x9F\x91\x8D"}}),
  });
  // These indexes follow the order of the list above: 0 is t1, 2 is i1 and 3 is i2. A message
  // inserted before them would shift the edits to the wrong one.
  ms[0]["context"] = {{"id", "out1"}};
  ms[2]["timestamp"] = "0";
  ms[3]["timestamp"] = "abc";
  ASSERT_TRUE(processar(corpo(c.PhoneID, ms, json::array(), json::array({{{"wa_id", tel}, {"profile", {{"name", "Ana"}}}}}))));

  json t1 = reg("wa", "t1");
  EXPECT_EQ(t1["tel"], tel);
  EXPECT_EQ(t1["dir"], "in");
  EXPECT_EQ(t1["em"], "2026-03-10T10:00:00") << "1773147600 em São Paulo";
  EXPECT_EQ(t1["tipo"], "text");
  // The name comes from the contacts list, whose wa_id equals the sender's number.
  EXPECT_EQ(t1["nome"], "Ana");
  EXPECT_EQ(t1["ctx"], "out1");
  EXPECT_EQ(t1["texto"], "Bom dia");
  EXPECT_FALSE(t1.contains("payload"));

  // A null member means the record must lack that field. l1 expects "" instead, because a location
  // without name or address still stores an empty text, while l2 joins both with a space.
  // Coordinates are kept as [latitude, longitude].
  struct Caso {
    const char* id;
    json texto, payload, midia, local;
  } casos[] = {
      {"b1", "Ok", "outra:coisa", nullptr, nullptr},
      {"i1", "Sim", "bt:1", nullptr, nullptr},
      {"i2", "Terça", "li:2", nullptr, nullptr},
      {"d1", "meu exame", nullptr, {{"id", "MEDIA123456"}, {"mime", "application/pdf"}, {"nome", "exame.pdf"}}, nullptr},
      {"im1", nullptr, nullptr, {{"id", "MEDIA999999"}, {"mime", "image/jpeg"}}, nullptr},
      {"a1", nullptr, nullptr, nullptr, nullptr},
      {"l1", "", nullptr, nullptr, {-23.5, -46.25}},
      {"l2", "Clínica Rua A, 1", nullptr, nullptr, {1.0, 2.0}},
      {"u1", "(mensagem que o WhatsApp não repassa, como enquete ou mensagem temporária)", nullptr, nullptr, nullptr},
      {"e1", "(ephemeral)", nullptr, nullptr, nullptr},
  };
  for (const auto& k : casos) {
    json r = reg("wa", k.id);
    // This must stop the test on failure, since value() throws on anything that is not an object.
    ASSERT_TRUE(r.is_object()) << k.id;
    EXPECT_EQ(r.value("texto", json()), k.texto) << k.id;
    EXPECT_EQ(r.value("payload", json()), k.payload) << k.id;
    EXPECT_EQ(r.value("midia", json()), k.midia) << k.id;
    EXPECT_EQ(r.value("local", json()), k.local) << k.id;
  }
  // a zero or unreadable timestamp is now
  EXPECT_EQ(reg("wa", "i1")["em"], "2026-03-10T10:00:00");
  EXPECT_EQ(reg("wa", "i2")["em"], "2026-03-10T10:00:00");
  // a reaction marks the message it answers and makes no record
  EXPECT_TRUE(reg("wa", "r1").is_null());
  EXPECT_EQ(reg("wa", "out1")["reacao"], "\xF0\x9F\x91\x8D");
  // a body that is no webhook, or with members of wrong types, is dropped without harm
  for (const char* ruim : {"", "[]", "nada", R"({"entry":{"changes":1}})", R"({"entry":[{"changes":[{"value":[]}]}]})",
                           R"({"entry":[{"changes":[{"value":{"messages":[{"id":5,"from":["x"]}]}}]}]})"})
    EXPECT_TRUE(processar(ruim)) << ruim;
  // invalid UTF-8 is replaced, not a reason to lose the message
  ASSERT_TRUE(processar(corpo(c.PhoneID, json::array({msg("bad", "text", {{"body", "XX"}})})).replace(
      corpo(c.PhoneID, json::array({msg("bad", "text", {{"body", "XX"}})})).find("XX"), 2, "o\xff")));
  // The bad byte is put in after the body is serialized, because dump() throws on invalid UTF-8.
  // "XX" gives way to "o" and 0xff, and the latter is stored as U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(reg("wa", "bad")["texto"], "o\xEF\xBF\xBD");
}

TEST_F(Webhook, FiltroDoNumeroEmCadaModo) {
  c.SemResposta = true;
  // Each call uses its own message id, so the presence of a record tells which phone-number id was
  // let through.
  auto um = [&](const std::string& id, const std::string& pid) {
    return processar(corpo(pid, json::array({msg(id, "text", {{"body", "oi"}})})));
  };
  um("m-proprio", c.PhoneID);
  um("m-vazio", "");
  um("m-central", "tavik-central");
  um("m-outro", "123");
  // In the ordinary mode the account's own id and an empty one are accepted; the shared number's
  // id and a foreign one leave no record.
  EXPECT_TRUE(reg("wa", "m-proprio").is_object());
  EXPECT_TRUE(reg("wa", "m-vazio").is_object());
  EXPECT_TRUE(reg("wa", "m-central").is_null());
  EXPECT_TRUE(reg("wa", "m-outro").is_null());

  // the shared number: only its own id
  std::string proprio = c.PhoneID;
  c.Central = true;
  c.Token.clear();
  waGancho::wcResponder = [](const std::string&, const std::string&, const std::string&) {};
  um("s-proprio", proprio);
  um("s-vazio", "");
  um("s-central", "tavik-central");
  // The hook is global state, so it is put back to null to keep this stub out of later tests.
  waGancho::wcResponder = nullptr;
  EXPECT_TRUE(reg("wa", "s-proprio").is_null());
  EXPECT_TRUE(reg("wa", "s-vazio").is_null());
  EXPECT_TRUE(reg("wa", "s-central").is_object());
}

// Each estados list is the order of arrival. The rank rises from sent to delivered, read and
// failed, and a lower state never replaces a higher one: read followed by failed ends as "falhou",
// and so does failed followed by read. Codes 131047 and 131026 have fixed texts; 130472 gets one
// made of code, title and details, leaving out "message". An unknown state sets neither field.
TEST_F(Webhook, EstadosPorOrdem) {
  struct Caso {
    const char* nome;
    std::vector<json> estados;
    json st, erro;
  } casos[] = {
      {"entregue depois enviada", {estado("x", "delivered"), estado("x", "sent")}, "entregue", nullptr},
      {"lida depois entregue", {estado("x", "read"), estado("x", "delivered")}, "lida", nullptr},
      {"falhou depois lida",
       {estado("x", "read"), estado("x", "failed", {{"errors", {{{"code", 131047}, {"title", "Re-engagement"}}}}})},
       "falhou",
       "Passaram mais de 24 h da última mensagem do paciente: use um modelo aprovado."},
      {"lida depois falhou",
       {estado("x", "failed", {{"errors", {{{"code", 131026}, {"title", "Undeliverable"}}}}}), estado("x", "read")},
       "falhou",
       "Este número não recebe mensagens do WhatsApp."},
      {"código sem texto próprio",
       {estado("x", "failed",
               {{"errors", {{{"code", 130472}, {"title", "User's number is part of an experiment"},
                             {"message", "não usado"}, {"error_data", {{"details", "tente depois"}}}}}}})},
       "falhou",
       "O WhatsApp não entregou (130472): User's number is part of an experiment (tente depois)"},
      {"estado desconhecido", {estado("x", "deleted")}, nullptr, nullptr},
  };
  int n = 0;
  for (const auto& k : casos) {
    // A fresh id per case keeps one case's final state from outranking the next case's states.
    std::string id = "wamid.E" + std::to_string(++n);
    wa(id, {{"dir", "out"}, {"tel", tel}, {"tipo", "confirmacao"}});
    // Taken by copy, because the cases are const and the placeholder id "x" must be replaced by
    // the record's.
    for (json s : k.estados) {
      s["id"] = id;
      // One body per state, so the rank has to hold against what an earlier call stored.
      ASSERT_TRUE(processar(corpo(c.PhoneID, json::array(), json::array({s}))));
    }
    json r = reg("wa", id);
    EXPECT_EQ(r.value("st", json()), k.st) << k.nome;
    EXPECT_EQ(r.value("erro", json()), k.erro) << k.nome;
  }
  // a status of a message the log does not hold creates nothing
  ASSERT_TRUE(processar(corpo(c.PhoneID, json::array(), json::array({estado("wamid.ninguem", "read")}))));
  EXPECT_TRUE(reg("wa", "wamid.ninguem").is_null());
}

// None of these ids has a message record, so counting does not depend on the log. Each billable id
// counts once, whatever number of states it gets.
TEST_F(Webhook, CustosContadosUmaVez) {
  json cobrada = {{"pricing", {{"billable", true}, {"category", "utility"}, {"pricing_model", "PMP"}}}};
  json semCategoria = {{"pricing", {{"billable", true}}}};
  json gratis = {{"pricing", {{"billable", false}, {"category", "service"}}}};
  ASSERT_TRUE(processar(corpo(c.PhoneID, json::array(),
                              json::array({estado("wamid.C1", "sent", cobrada), estado("wamid.C1", "delivered", cobrada),
                                           estado("wamid.C1", "read", cobrada), estado("wamid.C2", "sent", semCategoria),
                                           estado("wamid.C3", "sent", gratis),
                                           estado("wamid.C4", "deleted", cobrada)}))));
  json k = custos();
  // utility is 2 from C1, counted once for its three states, and C4, whose unknown state is still
  // charged. C2 has no category and goes to "outra"; C3 is not billable. The outer parentheses
  // keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(k["meses"], (json{{"2026-03", {{"utility", 2}, {"outra", 1}}}})) << k;
  EXPECT_EQ(k["ids"], (json{"wamid.C1", "wamid.C2", "wamid.C4"}));
  EXPECT_FALSE(k.contains("ia"));
  EXPECT_FALSE(waAlarmeIAPendente());
}

TEST_F(Webhook, AlarmeDeIANovoMes) {
  // an acknowledged alarm of February and 5000 counted ids
  json ids = json::array();
  for (int i = 0; i < 5000; ++i) ids.push_back("wamid.V" + std::to_string(i));
  apoio::escreverArquivo(arqCustosWA(),
                         json{{"meses", {{"2026-02", {{"general_purpose_ai", 4}}}}},
                              {"ids", ids},
                              {"ia", {{"mes", "2026-02"}, {"qtd", 4}, {"primeira", "2026-02-01T08:00:00"},
                                      {"ultima", "2026-02-20T08:00:00"}, {"visto", true}}}}
                             .dump());
  // The February alarm has visto true, so it is not pending although its data is still in the
  // file.
  EXPECT_FALSE(waAlarmeIAPendente());
  json ia = {{"pricing", {{"billable", true}, {"category", "general_purpose_ai"}}}};
  ASSERT_TRUE(processar(corpo(c.PhoneID, json::array(), json::array({estado("wamid.IA1", "sent", ia)}))));
  json k = custos();
  // A charge in a new month starts the alarm over instead of adding to February's 4: the count is
  // 1, both times are equal and visto is false again.
  EXPECT_EQ(k["ia"], (json{{"mes", "2026-03"}, {"primeira", "2026-03-10T10:00:00"}, {"qtd", 1}, {"visto", false},
                          {"ultima", "2026-03-10T10:00:00"}}));
  EXPECT_EQ(k["meses"]["2026-02"]["general_purpose_ai"], 4) << "months are never removed";
  EXPECT_EQ(k["meses"]["2026-03"]["general_purpose_ai"], 1);
  // The id list stays at 5000 by dropping the oldest: V0 leaves the front when IA1 joins the end.
  ASSERT_EQ(k["ids"].size(), 5000u);
  EXPECT_EQ(k["ids"][0], "wamid.V1");
  EXPECT_EQ(k["ids"][4999], "wamid.IA1");
  auto pendente = waAlarmeIAPendente();
  ASSERT_TRUE(pendente);
  EXPECT_EQ((*pendente)["qtd"], 1);

  // a second one in the month: the same alarm grows
  relogio::definir([] { return *lerRFC3339("2026-03-12T15:30:00Z"); });
  ASSERT_TRUE(processar(corpo(c.PhoneID, json::array(), json::array({estado("wamid.IA2", "sent", ia)}))));
  k = custos();
  EXPECT_EQ(k["ia"]["qtd"], 2);
  EXPECT_EQ(k["ia"]["primeira"], "2026-03-10T10:00:00");
  EXPECT_EQ(k["ia"]["ultima"], "2026-03-12T12:30:00");
}

TEST_F(Webhook, MesmaMensagemEmDoisAvisosUmaResposta) {
  // The same number as tel, written the local way without the country code 55.
  pac("p", {{"nome", "Ana Lima"}, {"tel", "(11) 98765-4321"}});
  appt("a1", {{"pid", "p"}, {"date", "2026-03-11"}, {"time", "09:00"}, {"status", "agendado"}});
  wa("c1", {{"dir", "out"}, {"tipo", "confirmacao"}, {"tel", tel}, {"appt", "a1"}, {"em", "2026-03-09T09:00:00"}});
  std::string aviso = corpo(c.PhoneID, json::array({msg("wamid.IN1", "button", {{"payload", "tavik:conf:a1:sim"},
                                                                                  {"text", "Confirmo"}})}));
  ASSERT_TRUE(processar(aviso));
  // The second delivery finds wamid.IN1 already in the log, so the answer is neither applied nor
  // replied to again.
  ASSERT_TRUE(processar(aviso));
  EXPECT_EQ(reg("appts", "a1")["status"], "confirmado");
  EXPECT_EQ(respostas().size(), 1u);
  EXPECT_EQ(noArquivo("len([k for k in d['wa'] if k == 'wamid.IN1'])"), 1);
}

TEST_F(Webhook, GravacaoFalhandoNaoResponde) {
  pac("p", {{"nome", "Ana Lima"}, {"tel", "(11) 98765-4321"}});
  appt("a1", {{"pid", "p"}, {"date", "2026-03-11"}, {"time", "09:00"}, {"status", "agendado"}});
  wa("c1", {{"dir", "out"}, {"tipo", "confirmacao"}, {"tel", tel}, {"appt", "a1"}, {"em", "2026-03-09T09:00:00"}});
  std::string aviso = corpo(c.PhoneID, json::array({msg("wamid.IN2", "button", {{"payload", "tavik:conf:a1:sim"},
                                                                                  {"text", "Confirmo"}}),
                                                     msg("wamid.IN3", "text", {{"body", "obrigada"}})}));
  ambiente.definir("TAVIK_TESTE_FALHA", "whatsapp-registro:erro");
  // False reports the failed write, whereas a malformed body gives true. The appointment is
  // unchanged and no reply went out, so the log must be saved before a message is acted on.
  EXPECT_FALSE(processar(aviso));
  EXPECT_EQ(reg("appts", "a1")["status"], "agendado");
  EXPECT_TRUE(respostas().empty());
  ambiente.tirar("TAVIK_TESTE_FALHA");
  // The failed attempt left no trace of the ids, so the same body is not taken for a repeat: the
  // button is applied, one reply goes out and the second message is stored too.
  EXPECT_TRUE(processar(aviso));
  EXPECT_EQ(reg("appts", "a1")["status"], "confirmado");
  EXPECT_EQ(respostas().size(), 1u);
  EXPECT_TRUE(reg("wa", "wamid.IN3").is_object());
}
