// Which patient a number belongs to, whom a patient is messaged on, what their consent allows,
// and what a number asking to stop changes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "data/dados.hpp"
#include "base/telefone.hpp"
#include "tests/whatsapp/apoio_respostas.hpp"
#include "whatsapp/whatsapp_enc.hpp"
#include "whatsapp/whatsapp_lgpd.hpp"
#include "whatsapp/whatsapp_sair.hpp"

using nlohmann::json;

namespace {
// The clock stands at 10 March 2026, so ages don't depend on the day the tests run. The empty
// function in TearDown takes the fixed clock away again.
struct Relogio : testing::Test {
  void SetUp() override { relogio::definir([] { return *lerRFC3339("2026-03-10T13:00:00Z"); }); }
  void TearDown() override { relogio::definir({}); }
};

TEST(Lgpd, PacienteCertoDoNumero) {
  // Numbers are compared by a short key, without the country code and without the mobile's ninth
  // digit: 5511987654321 and 551187654321 both become 1187654321. The area code stays in the key,
  // so (21) 98765-4321 is someone else. Four digits are too few and don't match even an identical
  // tel.
  struct Caso {
    json pac;
    std::string de;
    bool dele;
  } casos[] = {
      {{{"tel", "(11) 98765-4321"}}, "5511987654321", true},
      {{{"tel", "(11) 98765-4321"}}, "551187654321", true},
      {{{"tel", "+55 11 8765-4321"}}, "5511987654321", true},
      {{{"tel", "+55 11 8765-4321"}}, "551187654321", true},
      {{{"tel", "11 98765-4321 / 11 3333-4444"}}, "5511987654321", true},
      {{{"tel", "11 98765-4321 / 11 3333-4444"}}, "551187654321", true},
      {{{"tel", "0xx11 98765-4321"}}, "5511987654321", true},
      {{{"tel", "0xx11 98765-4321"}}, "551187654321", true},
      {{{"tel", "(21) 98765-4321"}}, "5511987654321", false},
      {{{"tel", "4321"}}, "4321", false},
      {{{"tel", "(11) 98765-4321"}}, "4321", false},
      // a minor's guardian: both numbers are the patient's
      {{{"tel", "(11) 91111-2222"}, {"respNome", "Maria"}, {"respTel", "11 98765-4321"}, {"nasc", "2015-01-01"}},
       "5511987654321",
       true},
      {{{"tel", "(11) 91111-2222"}, {"respNome", "Maria"}, {"respTel", "11 98765-4321"}, {"nasc", "2015-01-01"}},
       "5511911112222",
       true},
      // an adult's guardian is not messaged
      {{{"tel", "(11) 91111-2222"}, {"respNome", "Maria"}, {"respTel", "11 98765-4321"}, {"nasc", "1980-01-01"}},
       "5511987654321",
       false},
  };
  for (const auto& k : casos) {
    auto p = waPacNumDe(k.pac.dump());
    ASSERT_TRUE(p) << k.pac;
    EXPECT_EQ(p->temNumero(chaveTel(k.de)), k.dele) << k.pac << " de " << k.de;
  }
  // A field of the wrong type makes the whole record unreadable, rather than giving a patient
  // without a number.
  EXPECT_FALSE(waPacNumDe(R"({"tel": 11987654321})"));
  EXPECT_FALSE(waPacNumDe(R"({"encQR": "x"})"));
  EXPECT_FALSE(waPacNumDe("[1]"));
}

// On 10 March 2026, someone born on 11 March 2008 is still 17 and is messaged through the
// guardian, while someone born a day earlier turns 18 and is messaged directly.
TEST_F(Relogio, ResponsavelPelaIdade) {
  // destino names the field expected to win. Without a readable birth date (30 February counts as
  // none), a tel lacking the area code gives way to the guardian's. A guardian with a blank name
  // or a number without area code isn't used, even for a minor.
  struct Caso {
    const char* nome;
    json pac;
    const char* destino;
  } casos[] = {
      {"17 anos", {{"nasc", "2008-03-11"}}, "respTel"},
      {"18 hoje", {{"nasc", "2008-03-10"}}, "tel"},
      {"18 hoje, com hora", {{"nasc", "2008-03-10T00:00"}}, "tel"},
      {"sem nascimento, tel de 9 dígitos", {{"tel", "987654321"}}, "respTel"},
      {"sem nascimento, tel válido", {{"tel", "(11) 98765-4321"}}, "tel"},
      {"nascimento ilegível, tel de 9 dígitos", {{"nasc", "2008-02-30"}, {"tel", "987654321"}}, "respTel"},
      {"responsável sem nome", {{"nasc", "2015-01-01"}, {"respNome", "  "}}, "tel"},
      {"responsável sem DDD", {{"nasc", "2015-01-01"}, {"respTel", "98888-7777"}}, "tel"},
  };
  for (auto k : casos) {
    json p = {{"tel", "(11) 98765-4321"}, {"respNome", "Maria Souza"}, {"respTel", "(11) 98888-7777"}};
    // Only the fields the case names are replaced. The rest keep a valid patient with a valid
    // guardian.
    p.update(k.pac);
    auto v = waPacNumDe(p.dump());
    ASSERT_TRUE(v) << k.nome;
    // The expected number is read after the update, so a case that changes tel or respTel is
    // compared with its own value.
    EXPECT_EQ(v->destino(), p[k.destino].get<std::string>()) << k.nome;
  }
}

// Only null, false and a blank string mean that no request was made. Any other value tried here
// counts as one, even 0, an empty list or the word "não".
TEST(Lgpd, VerdadeDoPedidoParaNaoReceber) {
  struct Caso {
    const char* valor;
    bool ligado;
  } casos[] = {{"null", false},   {"false", false}, {"\"  \"", false}, {"true", true},
               {"\"não\"", true}, {"0", true},      {"{}", true},      {"[]", true}};
  // The value is spliced in as raw JSON, so the cases write strings with their own quotes.
  for (auto k : casos)
    EXPECT_EQ(waPacSemAuto(std::string(R"({"tel":"1","waSemAuto":)") + k.valor + "}"), k.ligado) << k.valor;
  // A missing field, an empty text and a record cut short also read as no request.
  EXPECT_FALSE(waPacSemAuto(R"({"tel":"1"})"));
  EXPECT_FALSE(waPacSemAuto(""));
  EXPECT_FALSE(waPacSemAuto("{\"waSemAuto\":true"));
}

TEST(Lgpd, TravaDoNumeroEPreferencias) {
  Banco b("/nenhuma");
  // The locked numbers are stored under the short key, so the check below finds this one from +55
  // (11) 98765-4321.
  b.colecoes["config"]["waSemAuto"] = R"({"id":"waSemAuto","nums":{"1187654321":{}}})";
  b.colecoes["patients"]["p1"] = R"({"tel":"(21) 97777-6666","waSemAuto":"sim"})";
  b.colecoes["patients"]["p2"] = R"({"tel":"(31) 97777-6666","waSemAuto":false})";
  // The string never closes, so this record can't be read and its number isn't locked.
  b.colecoes["patients"]["p3"] = R"({"tel":"(41) 97777-6666","waSemAuto":"quebrado)";
  // The yes is the string "true" and not the boolean, and the first cases below show that it
  // doesn't count.
  b.colecoes["patients"]["mkt"] = R"({"waPref":{"mkt":{"sim":"true"}}})";
  b.colecoes["patients"]["mktOutro"] = R"({"waPref":{"mkt":{"sim":true,"tel":"2199998888"}}})";
  b.colecoes["patients"]["mktSim"] = R"({"waPref":{"mkt":{"sim":true}},"waSemAuto":false})";
  b.colecoes["patients"]["nao"] = R"({"waPref":{"cons":{"nao":true},"acomp":{"nao":true}}})";
  b.colecoes["patients"]["ruim"] = R"({"waPref":[]})";

  EXPECT_EQ(waNumSemAutoTrava(b, "+55 (11) 98765-4321"), "este número pediu para não receber mensagens automáticas");
  // Written without the ninth digit, it still finds p1. The reason differs from the one above
  // because the request is on the patient's record and not in the list of numbers.
  EXPECT_EQ(waNumSemAutoTrava(b, "21 7777-6666"), "quem recebe neste número pediu para não receber mensagens automáticas");
  EXPECT_EQ(waNumSemAutoTrava(b, "(31) 97777-6666"), "");
  EXPECT_EQ(waNumSemAutoTrava(b, "(41) 97777-6666"), "");
  EXPECT_EQ(waNumSemAutoTrava(b, "4321"), "");

  const std::string semSim = "sem o sim do paciente para mensagens de aniversário, novidades e pedido de avaliação";
  // Marketing needs an explicit yes: a missing patient or an unreadable waPref blocks it. The
  // other kinds work the opposite way, and only a recorded refusal stops them. The template counts
  // as well as the kind, so a "lembrete" sent with tavik_aniversario_2 is held to the marketing
  // rule.
  struct Caso {
    waPrefItem item;
    std::string motivo;
  } casos[] = {
      {{"aniversario", "tavik_aniversario", "mkt", "5511987654321"}, semSim},
      {{"lembrete", "tavik_aniversario_2", "mkt", "5511987654321"}, semSim},
      {{"texto", "tavik_aniversario", "mktSim", "5511987654321"}, ""},
      {{"aniversario", "", "mktOutro", "5511987654321"}, "o sim do paciente foi dado para outro número"},
      {{"aniversario", "", "mktOutro", "(21) 9999-8888"}, ""},
      {{"avaliacao", "", "sumiu", "5511987654321"}, semSim},
      {{"avaliacao", "", "ruim", "5511987654321"}, semSim},
      {{"lembrete", "tavik_lembrete", "ruim", "5511987654321"}, ""},
      {{"cobranca", "", "nao", "5511987654321"}, "o paciente recusou as mensagens de consultas, pagamentos e documentos"},
      {{"retorno", "", "nao", "5511987654321"}, "o paciente recusou as mensagens de acompanhamento e retornos"},
      {{"texto", "", "nao", "5511987654321"}, ""},
      {{"encaminhamento_avaliacao", "tavik_avaliacao", "nao", "5511987654321"}, ""},
      {{"aniversario", "", "", "5511987654321"}, ""},
  };
  // A yes given with a tel holds for that number only, compared by the short key: 2199998888
  // covers (21) 9999-8888 but not the number in São Paulo's area code. An item without a patient
  // isn't blocked here.
  for (const auto& k : casos)
    EXPECT_EQ(waPrefTrava(b, k.item), k.motivo) << k.item.tipo << " " << k.item.modelo << " " << k.item.pid;
}

TEST(Lgpd, PedidosParaParar) {
  // Case, accents, outer spaces and punctuation don't matter. A lone word such as "sair" or "pare"
  // is enough, but inside a sentence it isn't: "quero sair mais cedo" is no request. "parem de
  // mandar" counts only once it says what to stop sending.
  struct Caso {
    const char* texto;
    bool pede;
  } casos[] = {
      {"PARE!!", true},
      {" sair ", true},
      {"Stop.", true},
      {"não quero mais receber", true},
      {"NAO QUERO MAIS RECEBER isso", true},
      {"parem de mandar", false},
      {"parem de mandar mensagem", true},
      {"não me mandem mais lembretes", true},
      {"quero sair mais cedo", false},
      {"pare", true},
      {"preciso parar de tomar o remédio?", false},
  };
  for (auto k : casos) EXPECT_EQ(waPedeSair(k.texto), k.pede) << k.texto;
}

// Two hooks of the referrals are replaced, so the tests can see which acceptances waSair undoes
// and can supply the cards it looks through.
struct Sair : apoio::Respostas {
  std::vector<std::pair<std::string, std::string>> desfeitos;
  std::vector<json> cartoes;
  void SetUp() override {
    apoio::Respostas::SetUp();
    encGancho::encAceiteDesfazer = [this](const std::string& k, const std::string& por) {
      desfeitos.emplace_back(k, por);
      return 1;
    };
    // cartoes is read at the moment of the call, so a test may fill it after SetUp.
    encGancho::encLer = [this] { return cartoes; };
  }
  // Both hooks hold a pointer to this fixture, so they are cleared before it goes away.
  void TearDown() override {
    encGancho::encAceiteDesfazer = nullptr;
    encGancho::encLer = nullptr;
    apoio::Respostas::TearDown();
  }
};

TEST_F(Sair, MarcaOsPacientesDoNumeroUmaVez) {
  // The mother matches by her own tel and the child by the guardian's, written without the ninth
  // digit. The third patient has the same final digits under another area code and must stay
  // untouched. "registro" is deliberately a string where a list is due.
  pac("mae", {{"nome", "Ana"}, {"tel", "(11) 98765-4321"}, {"registro", "antigo"}});
  pac("filho", {{"nome", "Beto"}, {"tel", "(11) 91111-2222"}, {"nasc", "2015-05-05"}, {"respNome", "Ana"},
                {"respTel", "+55 11 8765-4321"}});
  pac("outro", {{"nome", "Caio"}, {"tel", "(21) 98765-4321"}});
  wa("in1", {{"dir", "in"}, {"tel", "5511987654321"}, {"texto", "PARAR"}});

  waSair("5511987654321", "in1", c);
  // The expression is evaluated over the saved data, and d keeps its order: the three marks, the
  // mother's time and origin, the two histories, the list of numbers, and the mark on the incoming
  // message.
  json d = noArquivo(
      "[d['patients'][p].get('waSemAuto') for p in ('mae','filho','outro')] + [d['patients']['mae']['waSemAutoEm'],"
      "d['patients']['mae']['waSemAutoPor'], d['patients']['filho']['registro'], d['patients']['mae']['registro'],"
      "d['config']['waSemAuto'], d['wa']['in1'].get('optout')]");
  ASSERT_TRUE(d.is_array()) << d;
  EXPECT_EQ(d[0], true);
  EXPECT_EQ(d[1], true);
  // The field was never written for this patient, and get turns its absence into null.
  EXPECT_EQ(d[2], nullptr);
  EXPECT_EQ(d[3], "2026-03-10T10:00");
  EXPECT_EQ(d[4], "whatsapp");
  json entrada = {{"t", "2026-03-10T10:00"},
                  {"c", "Mensagens automáticas pelo WhatsApp"},
                  {"de", "recebe"},
                  {"para", "não recebe (pediu pelo WhatsApp)"}};
  // The child had no history at all, so the list is created with this one entry.
  EXPECT_EQ(d[5], json::array({entrada}));
  EXPECT_EQ(d[6], json::array({entrada})) << "uma lista substitui o que não era lista";
  // The entry sits under the short key, while tel keeps the number exactly as it arrived.
  EXPECT_EQ(d[7], (json{{"id", "waSemAuto"},
                        {"nums", {{"1187654321", {{"em", "2026-03-10T10:00"}, {"por", "whatsapp"}, {"tel", "5511987654321"},
                                                  {"quem", "paciente"}}}}}}));
  EXPECT_EQ(d[8], true);
  // Two patients were marked, but the undoing runs once, for the number and not for each patient.
  EXPECT_EQ(desfeitos, (std::vector<std::pair<std::string, std::string>>{{"1187654321", "whatsapp"}}));
  auto r = respostas();
  // The same holds for the confirmation: one number gets one answer, however many patients share
  // it.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["to"], "5511987654321");
  EXPECT_EQ(r[0]["text"]["body"],
            "Tudo bem. A clínica não vai mais mandar mensagens automáticas (confirmações, lembretes e avisos) para "
            "este número. Se quiser voltar a receber, é só avisar a clínica.");
  json log = noArquivo("[v for v in d['wa'].values() if v.get('dir') == 'out']");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["pid"], "filho") << "o primeiro paciente que a busca encontrou";
  EXPECT_EQ(log[0]["tipo"], "resposta");

  // the second request: only its own log record changes, and nothing is sent
  json antes = noArquivo("[d['patients'], d['config']]");
  // This time the number comes without the ninth digit. Its short key is the one already locked,
  // so it is recognised as a repeat.
  wa("in2", {{"dir", "in"}, {"tel", "551187654321"}, {"texto", "PARAR"}});
  waSair("551187654321", "in2", c);
  EXPECT_EQ(noArquivo("[d['patients'], d['config']]"), antes);
  EXPECT_EQ(noArquivo("d['wa']['in2'].get('optout')"), true);
  // The total counts from the start of the test, so 1 means the second request got no answer.
  EXPECT_EQ(respostas().size(), 1u);
}

// A colleague is recognised either by a patient's earlier referrals or by a referral card. A
// stranger's number is locked too, but with no record of who it is and no answer.
TEST_F(Sair, ColegaEEstranho) {
  // The patient's own number belongs to none of the senders below, so only the colleague's number
  // links this record to a request.
  pac("p", {{"tel", "(11) 91111-2222"}, {"encAnt", {{{"colegaTel", "(31) 97777-6666"}}}}});
  cartoes = {{{"id", "c1"}, {"tel", "41 96666-5555"}}};
  struct Caso {
    const char* de;
    const char* chave;
    json quem;
    bool resposta;
  } casos[] = {
      {"5531977776666", "3177776666", "colega", true},
      {"5541966665555", "4166665555", "colega", true},
      {"5551955554444", "5155554444", nullptr, false},
  };
  // The answers pile up over the cases, so the expected total is carried along: it ends at 2,
  // since the stranger adds nothing.
  size_t enviadas = 0;
  for (const auto& k : casos) {
    waSair(k.de, std::string("m") + k.chave, c);
    json e = noArquivo(std::string("d['config']['waSemAuto']['nums']['") + k.chave + "']");
    // The stranger's entry has no "quem" at all, and reading it directly from a const or absent
    // field isn't the point here, so absence is turned into null and compared with the case's
    // null.
    EXPECT_EQ(e.contains("quem") ? e["quem"] : json(), k.quem) << k.de;
    // The undoing runs for the stranger as well, before anything is known about who is asking.
    EXPECT_EQ(desfeitos.back().first, k.chave);
    auto r = respostas();
    enviadas += k.resposta;
    ASSERT_EQ(r.size(), enviadas) << k.de;
    if (k.resposta)
      EXPECT_EQ(r.back()["text"]["body"],
                "Tudo bem. A clínica não vai mais mandar avisos automáticos dos encaminhamentos para este número. Se "
                "quiser voltar a receber, é só avisar a clínica.");
  }
  // A colleague's request is about their own number, so the patient whose record mentions them
  // goes on receiving messages.
  EXPECT_EQ(noArquivo("d['patients']['p'].get('waSemAuto')"), nullptr);
  waSair("4321", "curto", c);
  EXPECT_TRUE(reg("wa", "curto").is_null()) << "uma chave curta não faz nada";
}
}  // namespace
