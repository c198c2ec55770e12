// Templates and free texts from the clinic's own number, checked by the Meta stand-in against the
// templates it holds, and the queue's reasons for holding a template back.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "tests/sync/apoio_registro.hpp"
#include "tests/whatsapp/apoio_meta.hpp"
#include "whatsapp/whatsapp_envio.hpp"
#include "whatsapp/whatsapp_mandar.hpp"
#include "whatsapp/whatsapp_modelos.hpp"

using nlohmann::json;

namespace {
const std::string tokenMeta = "EAAGtoken-de-mandar";

struct Mandar : apoio::Registro {
  static inline apoio::Meta* meta = nullptr;
  static void SetUpTestSuite() {
    meta = new apoio::Meta;
    // The 777 must agree with c.WABA in SetUp: it is the account in the template path whose
    // requests the last test counts.
    ASSERT_TRUE(meta->iniciar(tokenMeta, {"--app", "555", "--segredo", "s3", "--waba", "777", "--numero", "1"}));
  }
  static void TearDownTestSuite() {
    delete meta;
    meta = nullptr;
  }

  waConfig c;
  void SetUp() override {
    apoio::Registro::SetUp();
    ASSERT_TRUE(meta);
    meta->semFalhas();
    ambiente.definir("TAVIK_GRAPH_URL", meta->url() + "/v23.0");
    ambiente.definir("TAVIK_CA_EXTRA", meta->ca());
    static std::atomic<int> n{0};
    // The counter runs across tests, giving 2000001, 2000002 and so on. ultimaMensagem filters the
    // log by this id, so it sees no message sent by another test.
    c.PhoneID = std::to_string(2000000 + ++n);
    c.Token = tokenMeta;
    c.WABA = "777";
    c.Versao = "v23.0";
    // a language of this test alone: the stand-in's templates are per language
    c.Idioma = "m" + std::to_string(n) + "_" + std::to_string(::getpid() % 1000);
  }
  // Registers the template with the catalogue's own text; a name outside the catalogue goes up
  // with an empty text. The ASSERT leaves only this helper, so the calling test goes on after a
  // failed registration.
  void aprovar(const std::string& nome, const std::string& status = "APPROVED") {
    const waModeloDef* m = waModeloDe(nome);
    json l = json::array({{{"name", nome}, {"language", c.Idioma}, {"status", status}, {"texto", m ? m->texto : ""}}});
    ASSERT_EQ(meta->cliente()->Post("/teste/modelos", l.dump(), "application/json")->status, 200);
  }
  // The log keeps each request body as a string, hence the second parse. With no message sent the
  // result is a null json, and comparisons on it fail instead of crashing.
  json ultimaMensagem() {
    json l = meta->pedidos("/v23.0/" + c.PhoneID + "/messages");
    return l.empty() ? json() : json::parse(l.back()["corpo"].get<std::string>());
  }
  // Takes the id waMandar returned; an id without a record gives a null json.
  json guardado(const std::string& id) {
    std::string t = registroGuardado("wa", id);
    return t.empty() ? json() : json::parse(t);
  }
};
}  // namespace

TEST_F(Mandar, ModeloComBotoesESemBotoes) {
  aprovar("tavik_confirmacao");
  aprovar("tavik_lembrete");
  waEnvio e;
  e.para = "+55 (11) 98765-4321";
  e.modelo = "tavik_confirmacao";
  // The comma is followed by a line break and two spaces. Both the parameter sent and the recorded
  // text are expected with a single space there.
  e.params = {"Ana", "Dra. Marina", "amanhã,\n  às 14:30"};
  e.payload = {"tavik:conf:a1:sim", "tavik:conf:a1:remarcar"};
  e.tipo = "confirmacao";
  e.pid = "p1";
  e.appt = "a1";
  auto id = waMandar(c, e);
  ASSERT_TRUE(id) << id.error().msg;
  json m = ultimaMensagem();
  EXPECT_EQ(m["to"], "5511987654321");
  EXPECT_EQ(m["template"]["name"], "tavik_confirmacao");
  EXPECT_EQ(m["template"]["language"]["code"], c.Idioma);
  json comp = m["template"]["components"];
  // One body component, then one for each of the two payloads. Button i is therefore comp[i + 1],
  // while its own index still counts from 0 and travels as a string.
  ASSERT_EQ(comp.size(), 3u);
  EXPECT_EQ(comp[0]["parameters"][2]["text"], "amanhã, às 14:30");
  for (int i : {0, 1}) {
    EXPECT_EQ(comp[i + 1]["type"], "button");
    EXPECT_EQ(comp[i + 1]["sub_type"], "quick_reply");
    EXPECT_EQ(comp[i + 1]["index"], std::to_string(i));
    EXPECT_EQ(comp[i + 1]["parameters"][0]["payload"], e.payload[size_t(i)]);
  }
  json r = guardado(*id);
  // The record holds the text as the patient reads it, with the placeholders filled in, so it can
  // be shown without the template.
  EXPECT_EQ(r["texto"], "Olá, Ana! Passando para confirmar sua consulta com Dra. Marina: amanhã, às 14:30. Você confirma a sua presença?");
  EXPECT_EQ(r["botoes"], (json{"Confirmo", "Preciso remarcar"}));
  EXPECT_EQ(r["modelo"], "tavik_confirmacao");
  EXPECT_EQ(r["tipo"], "confirmacao");
  EXPECT_EQ(r["pid"], "p1");
  EXPECT_EQ(r["appt"], "a1");
  // The envelope sets no ref, and the record then lacks the key altogether instead of holding an
  // empty one.
  EXPECT_FALSE(r.contains("ref"));

  waEnvio l;
  l.para = "55.11.98765.4321";
  l.modelo = "tavik_lembrete";
  l.params = {"Ana", "Dra. Marina", "14:30", "Rua A, 1"};
  ASSERT_TRUE(waMandar(c, l));
  json lm = ultimaMensagem();
  // Without payloads no button component is sent, so the body stands alone.
  ASSERT_EQ(lm["template"]["components"].size(), 1u);
  EXPECT_EQ(lm["template"]["components"][0]["type"], "body");
}

TEST_F(Mandar, RecusasENadaNoRegistro) {
  aprovar("tavik_lembrete");
  aprovar("tavik_retorno", "PENDING");
  // Each row must fail with its exact text. The first number has DDD and subscriber but no 55, 11
  // digits in all, and is refused, not completed. The second text has only spaces and a line break
  // and counts as empty.
  struct Caso {
    const char* nome;
    waEnvio e;
    std::string erro;
  } casos[] = {
      {"11 dígitos", {.para = "(11) 98765-4321", .texto = "Oi"}, "Telefone incompleto (precisa de DDD)."},
      {"só espaços", {.para = "5511987654321", .texto = "   \n "}, "mensagem vazia"},
      {"fora do catálogo", {.para = "5511987654321", .modelo = "outro"}, "modelo desconhecido: outro"},
      {"não aprovado", {.para = "5511987654321", .modelo = "tavik_retorno", .params = {"a", "b", "c"}},
       "O modelo de mensagem não existe ou ainda não foi aprovado neste idioma. Confira o nome em Configurações → "
       "WhatsApp."},
      {"valores de menos", {.para = "5511987654321", .modelo = "tavik_lembrete", .params = {"a"}},
       "O modelo de mensagem precisa ter exatamente 2 variáveis no texto ({{1}} nome e {{2}} documento) e um PDF no "
       "cabeçalho."},
  };
  for (const auto& k : casos) {
    // Read again for each row, so a record written by one refused send is blamed on that row.
    int64_t antes = rev();
    auto r = waMandar(c, k.e);
    ASSERT_FALSE(r) << k.nome;
    EXPECT_EQ(r.error().msg, k.erro) << k.nome;
    EXPECT_EQ(rev(), antes) << k.nome << ": nothing recorded";
  }
  // a free text keeps its surrounding spaces
  waEnvio t{.para = "5511987654321", .texto = "  até logo  ", .tipo = "conversa"};
  auto id = waMandar(c, t);
  ASSERT_TRUE(id) << id.error().msg;
  EXPECT_EQ(ultimaMensagem()["text"]["body"], "  até logo  ");
  EXPECT_EQ(guardado(*id)["texto"], "  até logo  ");
  // the shared number without an own number: its sender is not here yet
  waConfig central;
  // The message is the one just accepted with c, so the refusal can only come from the settings.
  central.Central = true;
  auto cr = waMandar(central, t);
  ASSERT_FALSE(cr);
  EXPECT_EQ(cr.error().msg, textoSoAvisosCentral);
}

// One wfSitModelos object covers one run: its first lookup of a checked template reads the list
// and the later ones reuse it. The statuses must therefore be seeded before that lookup. An empty
// answer means the template may go.
TEST_F(Mandar, MotivoDoModeloNaoLiberado) {
  aprovar("tavik_lembrete_amanha_resp", "PENDING");
  aprovar("tavik_avaliacao", "REJECTED");
  aprovar("tavik_posoperatorio", "PAUSED");
  aprovar("tavik_encaminhamento_recebido");
  wfSitModelos s;
  size_t antes = meta->pedidos("/v23.0/777/message_templates").size();
  EXPECT_EQ(s.motivo("tavik_confirmacao", c), "") << "not in the checked set";
  EXPECT_EQ(meta->pedidos("/v23.0/777/message_templates").size(), antes);
  EXPECT_EQ(s.motivo("tavik_lembrete_amanha_resp", c),
            "O modelo \"Lembrete de amanhã (ao responsável)\" ainda está em análise na Meta (leva de minutos a um dia). "
            "Até lá, quem tem consulta antes das 9h fica sem o lembrete na véspera.");
  EXPECT_EQ(s.motivo("tavik_avaliacao", c),
            "O modelo \"Pedido de avaliação no Google\" foi recusado pela Meta (veja em Configurações → WhatsApp). Até "
            "lá, esta mensagem não sai.");
  // A status other than pending or rejected is shown as Meta gives it, in brackets.
  EXPECT_EQ(s.motivo("tavik_posoperatorio", c),
            "O modelo \"Pós-operatório (dia seguinte)\" não está liberado na Meta (PAUSED). Até lá, esta mensagem não sai.");
  // This one was never registered in the test's language, so it is missing from the list that was
  // read.
  EXPECT_EQ(s.motivo("tavik_encaminhamento_agendado", c),
            "O modelo \"Encaminhamento: paciente agendado (ao colega)\" ainda não existe na Meta: clique em Preparar de "
            "novo em Configurações → WhatsApp. Até lá, esta mensagem não sai.");
  EXPECT_EQ(s.motivo("tavik_encaminhamento_recebido", c), "");
  EXPECT_EQ(meta->pedidos("/v23.0/777/message_templates").size(), antes + 1) << "read once for the run";

  // a failed read lets every template of the run go
  ASSERT_TRUE(meta->falhar({{"caminho", "/v23.0/777/message_templates"}, {"status", 500}, {"corpo", ""}}));
  // A new object is needed, as s already holds its list and would never meet the fault.
  wfSitModelos falhou;
  EXPECT_EQ(falhou.motivo("tavik_lembrete_amanha_resp", c), "");
  EXPECT_EQ(falhou.motivo("tavik_avaliacao", c), "");
  // With the fault gone a second read would find the REJECTED status, so the empty answer below
  // shows that the failed read is remembered.
  meta->semFalhas();
  EXPECT_EQ(falhou.motivo("tavik_avaliacao", c), "") << "not read again in the same run";
}
