// The assistant's webhooks: which agenda and patient changes become events, the signed delivery
// to a real HTTPS receiver, the retry schedule, the order per record and the queue's limits.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "assistant/tolvi_webhook.hpp"
#include "base/json.hpp"
#include "data/dados.hpp"
#include "data/ganchos_dados.hpp"
#include "plataforma/segredos.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/assistant/apoio_tolvi.hpp"
#include "tests/fakes/webhook_tolvi.hpp"

using namespace std::chrono_literals;

namespace {
// This text is the HMAC key exactly as written, not decoded from hex: the signature test passes
// the same string to openssl.
const std::string segredo = "9f2c4e6a8b0d1f3e5a7c9e1b3d5f7a9c2e4f6a8b0c1d3e5f7a9b1c3d5e7f9a0b";

// Fixture that joins the real queue and delivery code to a local HTTPS receiver under a clock the
// test controls. Changes written with gravar or aplicar reach the queue through the hooks,
// tolviWebRodada makes one delivery pass, and the tests then compare the queue (eventos) with what
// arrived (recebidos).
struct Webhook : apoio::TolviBase {
  falso::WebhookTolvi receptor;
  // The clock hook reads this value at each call, so a test moves time by storing here and needs
  // no sleep.
  std::atomic<int64_t> agoraMs = apoio::msLocal(2026, 3, 3, 10, 0);  // Tuesday 2026-03-03 10:00 here

  void SetUp() override {
    TolviBase::SetUp();
    ASSERT_TRUE(falso::certificadosWebhook().ok) << "os certificados do receptor não foram feitos";
    // The receiver's certificate comes from a test root, so that root has to be named as an extra
    // CA for the HTTPS delivery to accept it.
    ambiente.definir("TAVIK_CA_EXTRA", falso::certificadosWebhook().arq("raiz.pem"));
    relogio::definir([this] { return relogio::Instante(std::chrono::milliseconds(agoraMs.load())); });
    ASSERT_TRUE(receptor.iniciar());
    // These hooks are how the data layer reaches the webhook code. They are globals, so TearDown
    // has to clear them again.
    gancho::tolviWebhooksAtivos = [] { return tolviWebAtivo.load(); };
    gancho::arqTolviFila = arqTolviFila;
    gancho::tolviEventosDe = tolviEventosDe;
    gancho::tolviEnfileirar = tolviEnfileirar;
    // Comes after receptor.iniciar because ligar stores the receiver's address in the
    // configuration. A fatal assertion inside ligar returns only from ligar, so the next line
    // checks that the switch really took effect.
    ligar(true);
    ASSERT_TRUE(tolviWebAtivo.load());
  }
  void TearDown() override {
    gancho::tolviWebhooksAtivos = nullptr;
    gancho::arqTolviFila = nullptr;
    gancho::tolviEventosDe = nullptr;
    gancho::tolviEnfileirar = nullptr;
    TolviBase::TearDown();
  }

  // Rewrites the whole webhook configuration, with the secret in its protected form. Address and
  // secret are set even when on is false, so the switch is the only thing that differs between the
  // two states.
  void ligar(bool on) {
    auto protegido = guardarSegredo(segredo);
    ASSERT_TRUE(protegido);
    ASSERT_TRUE(tolviMudar([&](tolviConfig& c) {
      c.ligado = on;
      c.servidor = nuvemServidor();
      c.segredo = *protegido;
      c.url = receptor.endereco();
    }));
  }
  // Applies all of ms in one call while holding sincTrava. Changes that must count as one batch
  // have to be passed together; separate calls to gravar make separate batches.
  void aplicar(const std::vector<Mudanca>& ms, const std::string& origem = "tavik") {
    auto b = bancoAberto();
    std::lock_guard g(sincTrava);
    ASSERT_TRUE(aplicarMudancasDe(*b, ms, 0, origem));
  }
  void gravar(const std::string& k, const std::string& id, const std::string& v, const std::string& origem = "tavik") {
    aplicar({{k, id, v}}, origem);
  }
  // Builds the JSON by joining text, so data and status must not contain characters that need
  // escaping. criado is in milliseconds, like agoraMs.
  std::string consulta(const std::string& data, const std::string& status, int64_t criado) const {
    return R"({"date": ")" + data + R"(", "time": "09:00", "dur": 30, "status": ")" + status +
           R"(", "created": )" + std::to_string(criado) + "}";
  }
  // Lists the queue in its stored order as "event id", for example "consulta.criada hoje". The id
  // is the appointment's, or the patient's when the event has no appointment.
  std::vector<std::string> eventos() {
    std::vector<std::string> r;
    for (const auto& e : tolviFilaLer().itens) r.push_back(e.evento + " " + (e.appt.empty() ? e.pid : e.appt));
    return r;
  }
  // Same format as eventos, but taken from the bodies the receiver got, in order of arrival.
  // Comparing the two shows what was sent, held back or dropped.
  std::vector<std::string> recebidos() {
    std::vector<std::string> r;
    for (const auto& p : receptor.pedidos()) {
      json j = json::parse(p.corpo);
      r.push_back(j["evento"].get<std::string>() + " " + j["dados"]["id"].get<std::string>());
    }
    return r;
  }
  // Takes an absolute time, not a step forward.
  void passarPara(int64_t ms) { agoraMs = ms; }
};
}  // namespace

TEST_F(Webhook, QuaisMudancasViramAvisos) {
  const int64_t agora = agoraMs.load();
  const int64_t dia = 24 * 3600 * 1000LL;
  // These records exist before the table runs, so the cases that name them test a change to a
  // known record, not a creation. With the clock at 2026-03-03, 2026-02-24 is exactly 7 days back
  // and 2026-02-23 is 8, one on each side of the limit for a missed appointment.
  gravar("appts", "falta7", consulta("2026-02-24", "confirmado", agora - 10 * dia));
  gravar("appts", "falta8", consulta("2026-02-23", "confirmado", agora - 10 * dia));
  gravar("appts", "futura", consulta("2026-03-10", "agendado", agora - 10 * dia));
  gravar("appts", "apagar", consulta("2026-03-10", "agendado", agora - 10 * dia));
  gravar("patients", "p0", R"({"nome": "Bia", "created": 1})");
  // Empties the queue so that nothing from the setup records can show up in a case's result.
  ASSERT_TRUE(tolviWebLimpar(true));

  struct Caso {
    const char* nome;
    std::vector<Mudanca> ms;
    std::vector<std::string> esperado;
  } casos[] = {
      {"criada hoje", {{"appts", "hoje", consulta("2026-03-03", "agendado", agora)}}, {"consulta.criada hoje"}},
      {"criada ontem", {{"appts", "ontem", consulta("2026-03-02", "agendado", agora)}}, {}},
      {"criada há 3 dias", {{"appts", "velha", consulta("2026-03-05", "agendado", agora - 3 * dia)}}, {}},
      {"criação no histórico",
       {{"appts", "hist", R"({"date": "2026-03-05", "time": "10:00", "hist": [{"t": )" + std::to_string(agora) + "}]}"}},
       {"consulta.criada hist"}},
      {"bloqueio", {{"appts", "bloq", R"({"date": "2026-03-05", "time": "11:00", "tipo": "bloqueio", "created": )" + std::to_string(agora) + "}"}}, {}},
      {"criada e desmarcada no mesmo lote",
       {{"appts", "ida", consulta("2026-03-05", "agendado", agora)}, {"appts", "ida", consulta("2026-03-05", "desm_pac", agora)}},
       {}},
      {"falta há 7 dias", {{"appts", "falta7", consulta("2026-02-24", "faltou", agora - 10 * dia)}}, {"consulta.falta falta7"}},
      {"falta há 8 dias", {{"appts", "falta8", consulta("2026-02-23", "faltou", agora - 10 * dia)}}, {}},
      {"desmarcada", {{"appts", "futura", consulta("2026-03-10", "desm_dent", agora - 10 * dia)}}, {"consulta.cancelada futura"}},
      {"apagada", {{"appts", "apagar", ""}}, {}},
      {"paciente novo", {{"patients", "p1", R"({"nome": "Caio", "created": )" + std::to_string(agora) + "}"}}, {"paciente.criado p1"}},
      {"paciente mudado", {{"patients", "p0", R"({"nome": "Bia Lima", "created": )" + std::to_string(agora) + "}"}}, {}},
  };
  // Only the queue is cleared between cases; the database keeps what earlier cases wrote. A new
  // case therefore needs an id of its own, unless it means to change an existing record.
  for (const auto& c : casos) {
    ASSERT_TRUE(tolviWebLimpar(true));
    aplicar(c.ms);
    EXPECT_EQ(eventos(), c.esperado) << c.nome;
  }

  // switched off (or no longer on this service), the changes make no events
  ASSERT_TRUE(tolviWebLimpar(true));
  ligar(false);
  gravar("appts", "desligada", consulta("2026-03-04", "agendado", agora));
  EXPECT_EQ(eventos(), std::vector<std::string>{});
}

TEST_F(Webhook, AvisoAssinadoChegaAoTolvi) {
  // The name carries markup characters to test escaping. The record has no creation time, so it
  // makes no event of its own and the queue below holds just the appointment's.
  gravar("patients", "p1", R"({"nome": "Ana <B&C>", "tel": "81 99999-0000"})");
  gravar("appts", "c1",
         R"({"date": "2026-03-04", "time": "09:00", "dur": 30, "pid": "p1", "status": "agendado", "origem": "tolvi", "created": )" +
             std::to_string(agoraMs.load()) + "}",
         "tolvi");
  ASSERT_EQ(eventos(), std::vector<std::string>{"consulta.criada c1"});
  // Read before the pass, because a delivered event leaves the queue and its id could no longer be
  // compared with the body and header.
  std::string id = tolviFilaLer().itens[0].id;

  EXPECT_EQ(tolviWebRodada(), 1);
  auto ps = receptor.pedidos();
  ASSERT_EQ(ps.size(), 1u);
  const auto& p = ps[0];
  json corpo = json::parse(p.corpo);
  EXPECT_EQ(corpo["evento"], "consulta.criada");
  EXPECT_EQ(corpo["id"], id);
  EXPECT_EQ(corpo["dados"]["origem"], "tolvi");
  EXPECT_EQ(p.cabecalhos.find("X-Tavik-Evento-Id")->second, id);
  EXPECT_EQ(p.cabecalhos.find("Content-Type")->second, "application/json");
  // sorted members, and the markup characters escaped inside texts
  EXPECT_TRUE(p.corpo.starts_with(R"({"dados":{)")) << p.corpo;
  EXPECT_EQ(p.corpo.find_first_of("<>&"), std::string::npos) << p.corpo;
  EXPECT_NE(p.corpo.find(R"(\u003cB\u0026C\u003e)"), std::string::npos) << p.corpo;

  // the signature as the receiver checks it: HMAC-SHA256 of the exact bytes under the secret text
  std::string arq = local + "/corpo.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before openssl reads it. Binary mode keeps the bytes exactly as they were signed.
  std::ofstream(arq, std::ios::binary) << p.corpo;
  // openssl computes the signature independently, so an error in the program's own HMAC cannot
  // cancel itself out here.
  auto dgst = apoio::rodar({"openssl", "dgst", "-sha256", "-hmac", segredo, arq});
  ASSERT_EQ(dgst.status, 0);
  // openssl prints a label, a space, the hex digits and a newline, so the digest is what follows
  // the last space, less the line end.
  std::string hex = dgst.texto.substr(dgst.texto.rfind(' ') + 1);
  while (!hex.empty() && hex.back() == '\n') hex.pop_back();
  EXPECT_EQ(p.cabecalhos.find("X-Assinatura")->second, "sha256=" + hex);

  EXPECT_TRUE(tolviFilaLer().itens.empty()) << "delivered events leave the queue";
  EXPECT_EQ(tolviWebRodada(), 0);
  EXPECT_EQ(receptor.pedidos().size(), 1u);
}

// Calls tolviWebMandar directly, without the queue or its retries. An empty result means
// delivered; any other text is the reason later kept with the event.
TEST_F(Webhook, RespostasDoEnderecoViramOMotivo) {
  struct Caso {
    const char* nome;
    std::string url;
    int status;
    const char* esperado;
  } casos[] = {
      {"204", receptor.endereco(), 204, ""},
      {"200", receptor.endereco(), 200, ""},
      {"500", receptor.endereco(), 500, "o Tolvi respondeu 500"},
      {"302 não é seguido", receptor.endereco(), 302, "o Tolvi respondeu 302"},
      {"porta fechada", "https://127.0.0.1:9/avisos", 204, "sem conexão com o Tolvi"},
      {"http", "http://127.0.0.1:9/avisos", 204, "endereço do webhook inválido (só https)"},
      {"outro esquema", "ftp://127.0.0.1/avisos", 204, "endereço do webhook inválido (só https)"},
      {"não é endereço", "isto não é um endereço", 204, "endereço do webhook inválido (só https)"},
  };
  for (const auto& c : casos) {
    // Has an effect only in the rows that use the receiver's own address; the others fail before
    // reaching it.
    receptor.status = c.status;
    EXPECT_EQ(tolviWebMandar(c.url, segredo, "ev_1", "{}"), c.esperado) << c.nome;
  }
  // the development exception lets a plain local receiver in
  ambiente.definir("TAVIK_TOLVI_WEBHOOK_HTTP", "1");
  // The same address was refused as invalid in the table. Now the attempt gets as far as
  // connecting, so the changed reason is proof enough and nothing has to listen on that port.
  EXPECT_EQ(tolviWebMandar("http://127.0.0.1:9/avisos", segredo, "ev_1", "{}"), "sem conexão com o Tolvi");
}

TEST_F(Webhook, TentativasPor24HorasDepoisDesiste) {
  receptor.status = 500;
  const int64_t t = agoraMs.load();
  gravar("appts", "c1", consulta("2026-03-04", "agendado", t));
  const int64_t min = 60'000;
  // each attempt is made at the first pass at or after its time, and not a second before
  const int64_t tentativas[] = {0, 1, 6, 36, 156, 516, 876, 1236, 1440};
  size_t feitas = 0;
  // The gaps between attempts are 1, 5, 30, 120, 360, 360, 360 and 204 minutes. The last is cut
  // short: 1236 + 360 would be 1596, past the 24-hour limit of 1440, so the final attempt falls on
  // the limit itself.
  for (int64_t m : tentativas) {
    // The first attempt is due at once, so there is no earlier moment to check for minute 0.
    if (m > 0) {
      passarPara(t + m * min - 1000);
      tolviWebRodada();
      EXPECT_EQ(receptor.pedidos().size(), feitas) << "before minute " << m;
    }
    passarPara(t + m * min);
    tolviWebRodada();
    // feitas goes up before the comparison, so each round demands exactly one new request. It ends
    // at 9, the attempt count expected below.
    EXPECT_EQ(receptor.pedidos().size(), ++feitas) << "at minute " << m;
  }
  tolviFila f = tolviFilaLer();
  EXPECT_TRUE(f.itens.empty());
  ASSERT_EQ(f.falhas.size(), 1u);
  EXPECT_EQ(f.falhas[0].tent, 9);
  EXPECT_EQ(f.falhas[0].ultimo, "o Tolvi respondeu 500");
  EXPECT_TRUE(f.falhas[0].dados.is_null()) << "a given-up event keeps no patient data";
  EXPECT_TRUE(f.falhas[0].pid.empty());
  EXPECT_NE(log().find("falhou de vez depois de 9 tentativas em 24 h: o Tolvi respondeu 500"), std::string::npos);

  json s = tolviWebSituacao();
  EXPECT_EQ(s["fila"], 0);
  EXPECT_EQ(s["falhas"][0]["tentativas"], 9);
  EXPECT_EQ(s["falhas"][0]["motivo"], "o Tolvi respondeu 500");
  // Fifty hours after the event, well beyond every retry time.
  passarPara(t + 3000 * min);
  tolviWebRodada();
  EXPECT_EQ(receptor.pedidos().size(), feitas) << "never attempted again";
}

TEST_F(Webhook, UmaConsultaEsperaSemAtrasarAsOutras) {
  const int64_t t = agoraMs.load();
  // Only bodies that contain a1's id get a 500; for the rest, 0 leaves the receiver's normal
  // answer. The search text has no spaces because the body is compact JSON.
  receptor.decidir = [](const std::string& corpo) { return corpo.find(R"("id":"a1")") != std::string::npos ? 500 : 0; };
  gravar("appts", "a1", consulta("2026-03-03", "agendado", t));
  gravar("appts", "a2", consulta("2026-03-04", "agendado", t));
  gravar("appts", "a1", consulta("2026-03-03", "faltou", t));
  ASSERT_EQ(eventos(), (std::vector<std::string>{"consulta.criada a1", "consulta.criada a2", "consulta.falta a1"}));

  // The pass returns deliveries, not attempts: two requests went out, but a1's failed.
  EXPECT_EQ(tolviWebRodada(), 1);
  EXPECT_EQ(recebidos(), (std::vector<std::string>{"consulta.criada a1", "consulta.criada a2"}))
      << "the failed appointment's later event waits behind it";

  // the address answers again: a delivery frees the waiting retry for the next pass at once
  receptor.decidir = nullptr;
  receptor.esquecer();
  // Only 10 seconds have passed, while a1's retry was due after a minute. The first pass below
  // therefore sends a3 alone; that success releases a1, and the second pass sends both its events
  // in their original order.
  passarPara(t + 10'000);
  gravar("appts", "a3", consulta("2026-03-04", "agendado", t + 10'000));
  EXPECT_EQ(tolviWebRodada(), 1);
  EXPECT_EQ(tolviWebRodada(), 2);
  EXPECT_EQ(recebidos(), (std::vector<std::string>{"consulta.criada a3", "consulta.criada a1", "consulta.falta a1"}));
  EXPECT_TRUE(tolviFilaLer().itens.empty());
}

TEST_F(Webhook, OCorpoLevaORegistroComoEstaAgora) {
  const int64_t t = agoraMs.load();
  gravar("appts", "a5", consulta("2026-03-04", "agendado", t));
  gravar("appts", "a5", consulta("2026-03-04", "cancelado", t));
  ASSERT_EQ(eventos(), (std::vector<std::string>{"consulta.criada a5", "consulta.cancelada a5"}));
  // a folder change since the pass began leaves the event for later
  EXPECT_EQ(tolviWebCorpo(tolviGeracao.load() + 1, tolviFilaLer().itens[0]).veredito, tolviVeredito::depois);

  // Two events were queued but one is delivered. The body is built from the record at sending
  // time, and by then the appointment is cancelled, so the creation event is dropped and does not
  // wait for a retry.
  EXPECT_EQ(tolviWebRodada(), 1);
  EXPECT_EQ(recebidos(), std::vector<std::string>{"consulta.cancelada a5"})
      << "the booking cancelled meanwhile is not announced as created";
  EXPECT_TRUE(tolviFilaLer().itens.empty());

  // gone from the agenda by the time of sending: dropped, never sent
  receptor.esquecer();
  gravar("appts", "a6", consulta("2026-03-04", "agendado", t));
  gravar("appts", "a6", "");
  // A dropped event does not count as a delivery, so the pass returns 0 even though it emptied the
  // queue.
  EXPECT_EQ(tolviWebRodada(), 0);
  EXPECT_TRUE(receptor.pedidos().empty());
  EXPECT_TRUE(tolviFilaLer().itens.empty());
}

TEST_F(Webhook, LimitesDaFila) {
  std::vector<std::string> muitos;
  // Makes ev_0 to ev_5000, one more than the queue holds, so exactly ev_0 must go and ev_1 becomes
  // the front.
  for (int i = 0; i < 5001; ++i)
    muitos.push_back(json{{"id", "ev_" + std::to_string(i)}, {"evento", "paciente.criado"}, {"pid", "p"}, {"em", "2026-03-03T13:00:00Z"}}.dump());
  tolviEnfileirar(arqTolviFila(), muitos);
  tolviFila f = tolviFilaLer();
  ASSERT_EQ(f.itens.size(), 5000u);
  EXPECT_EQ(f.itens.front().id, "ev_1") << "the oldest goes";
  EXPECT_NE(log().find("tolvi: fila de avisos cheia; 1 avisos mais antigos saíram"), std::string::npos);

  // 200 given up already; one more pushes the oldest out
  receptor.status = 500;
  tolviFila cheia;
  for (int i = 0; i < 200; ++i) cheia.falhas.push_back({.id = "ev_f" + std::to_string(i), .evento = "paciente.criado", .em = "2026-03-01T10:00:00Z", .tent = 9, .fim = "2026-03-02T10:00:00Z"});
  // The patient has to exist, or the event would be dropped at sending time and never reach a
  // failed attempt. Without a creation time, the record adds no event of its own.
  gravar("patients", "p1", R"({"nome": "Caio"})");
  // Dated two days before the test clock and with no attempts yet, so its age alone makes the
  // first failure final.
  cheia.itens.push_back({.id = "ev_velho", .evento = "paciente.criado", .pid = "p1", .em = "2026-03-01T10:00:00Z"});
  // Replaces the whole stored queue, including the 5000 events from the first half.
  ASSERT_TRUE(tolviFilaGravar(cheia));
  tolviWebRodada();
  f = tolviFilaLer();
  ASSERT_EQ(f.falhas.size(), 200u);
  // ev_f0 was the oldest of the 200 failures, so it makes room for ev_velho at the back.
  EXPECT_EQ(f.falhas.front().id, "ev_f1");
  EXPECT_EQ(f.falhas.back().id, "ev_velho") << "an event older than 24 h is given up at its first failure";
}

TEST_F(Webhook, FilaEstragadaOuSemGravarNaoPerdeAvisos) {
  auto evento = [](const std::string& id) {
    return json{{"id", id}, {"evento", "paciente.criado"}, {"pid", "p"}, {"em", "2026-03-03T13:00:00Z"}}.dump();
  };
  // Cut-off JSON that cannot be parsed. The next enqueue has to start a new queue and still keep
  // these bytes.
  escrever("tolvi-fila.json", "{\"itens\": [estragado");
  tolviEnfileirar(arqTolviFila(), {evento("ev_1")});
  EXPECT_EQ(tolviFilaLer().itens.size(), 1u);
  bool guardado = false;
  // The name of the set-aside copy has a suffix the test does not know, so it searches by prefix
  // and also checks that the content is unchanged.
  for (const auto& e : std::filesystem::directory_iterator(pasta()))
    guardado |= e.path().filename().string().starts_with("tolvi-fila.json.estragado-") &&
                apoio::lerTudo(e.path().string()) == "{\"itens\": [estragado";
  EXPECT_TRUE(guardado) << "the damaged file is set aside, not overwritten";

  // Makes the atomic write fail for ev_2 only. The variable is removed straight after, so that
  // ev_3's write can succeed.
  ambiente.definir("TAVIK_TESTE_FALHA", "escreverAtomico.escrever:erro");
  tolviEnfileirar(arqTolviFila(), {evento("ev_2")});
  ambiente.tirar("TAVIK_TESTE_FALHA");
  EXPECT_NE(log().find("tolvi: não gravei a fila de avisos:"), std::string::npos);
  // The file still holds just ev_1, so the failed write left the earlier queue whole.
  EXPECT_EQ(tolviFilaLer().itens.size(), 1u);
  tolviEnfileirar(arqTolviFila(), {evento("ev_3")});
  std::vector<std::string> ids;
  for (const auto& e : tolviFilaLer().itens) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"ev_1", "ev_2", "ev_3"})) << "the event that could not be written joins the next write";
}

TEST(TolviRecente, QuarentaEOitoHoras) {
  const int64_t agora = 1'800'000'000'000;
  const int64_t h = 3'600'000;
  // The values are JSON text, so null, a string and non-positive numbers go through the same
  // decoder as real fields; none of them counts as recent.
  struct {
    const char* valor;
    bool recente;
  } casos[] = {
      {"null", false},       {"0", false},   {"-5", false}, {"\"x\"", false},
      {"1800000000000", true}, {"1900000000000", true},  // in the future: recent
  };
  for (const auto& c : casos) {
    auto v = jsonExato::decodificar(c.valor);
    ASSERT_TRUE(v) << c.valor;
    EXPECT_EQ(tolviRecente(&*v, agora), c.recente) << c.valor;
  }
  auto em = [&](int64_t ms) { return *jsonExato::decodificar(std::to_string(ms)); };
  // The limit is inclusive: 1,800,000,000,000 less 172,800,000 gives 1,799,827,200,000, which is
  // still recent, and one millisecond earlier is not.
  Valor limite = em(agora - 48 * h), depois = em(agora - 48 * h - 1);
  EXPECT_TRUE(tolviRecente(&limite, agora));
  EXPECT_FALSE(tolviRecente(&depois, agora));
  // A null pointer, meaning no value at all, is accepted and counts as not recent.
  EXPECT_FALSE(tolviRecente(nullptr, agora));
}
