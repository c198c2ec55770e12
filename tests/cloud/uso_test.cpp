// Usage counters: week keys, the counting rules, and the upload to a real tavik-nuvem.
#include "cloud/uso.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/cloud/apoio_conta.hpp"

using namespace std::chrono_literals;

namespace {
// Follows usage counts from POST /uso/contar or usoSomar into the JSON file at arqUso(), and from
// there through usoEnviar to the service. For an account, sem holds the totals by week, env the
// totals the service has already answered for, ult appears once a pass has had its answer, and
// fora marks a refused account. usoEnviar sends the totals in sem that differ from env and then
// waits for an interval, so the tests move the clock agora instead of sleeping.
relogio::Instante em(const char* rfc3339) { return *lerRFC3339(rfc3339); }

struct Uso : apoio::ContaNaNuvem {
  std::string token;

  void SetUp() override {
    ContaNaNuvem::SetUp();
    // The weeks used below depend on this date: usoSomar accepts the current week and its two
    // neighbours, here W09 to W11.
    agora = em("2026-03-04T12:00:00-03:00");  // a Wednesday of 2026-W10
    token = tokenNovo();
    registro(token);
    pastaAberta(conta);
    usoRotas(roteador);
    n.esquecerPedidos();
  }

  json arquivo() { return json::parse(apoio::lerTudo(arqUso()), nullptr, false); }
  json enviados() {
    json l = json::array();
    // a request still in flight is logged with no body yet
    for (auto& p : n.pedidos("/api/uso"))
      if (p["metodo"] == "POST" && p["status"] != 0) l.push_back(json::parse(p["corpo"].get<std::string>())["itens"]);
    return l;
  }
  // Reads and writes the configuration under one hold of contaTrava, so the other fields keep
  // their values and no other holder of the lock can change them in between.
  void semUso(bool sem) {
    std::lock_guard g(contaTrava);
    contaCfg c = contaLer();
    c.semUso = sem;
    ASSERT_TRUE(contaGravar(c));
  }
  // What the service keeps, as sqlite3 reads it.
  std::string guardado() {
    return apoio::rodar({"sqlite3", n.dados() + "/nuvem.db", "SELECT semana, evento, n FROM uso ORDER BY 1, 2"}).texto;
  }
};
}  // namespace

// A week belongs to the year that holds its Thursday: Sunday 2021-01-03 still counts in 2020-W53,
// and Monday 2024-12-30 already in 2025-W01. The local zone decides the day, not the zone written
// in the timestamp.
TEST(UsoSemanas, ChaveDaSemanaNaHoraLocal) {
  struct {
    const char* quando;
    const char* semana;
  } casos[] = {
      {"2020-12-31T12:00:00-03:00", "2020-W53"}, {"2021-01-03T12:00:00-03:00", "2020-W53"},
      {"2021-01-04T12:00:00-03:00", "2021-W01"}, {"2024-12-30T12:00:00-03:00", "2025-W01"},
      {"2027-01-01T12:00:00-03:00", "2026-W53"}, {"2027-01-04T00:30:00-03:00", "2027-W01"},
      // Monday 01:00 UTC is still Sunday evening here
      {"2026-03-02T01:00:00Z", "2026-W09"},
  };
  for (auto& c : casos) EXPECT_EQ(usoSemanaDe(em(c.quando)), c.semana) << c.quando;
}

// A valid key gives its Monday at 00:00 UTC. W53 is accepted for years that have it, as 2020 and
// 2026 do and 2021 does not. The form must match exactly: four-digit year, capital W, two digits,
// no trailing space.
TEST(UsoSemanas, InicioDaSemanaSoParaSemanasQueExistem) {
  struct {
    const char* chave;
    const char* segunda;  // empty: no such week
  } casos[] = {
      {"2020-W53", "2020-12-28T00:00:00Z"}, {"2015-W53", "2015-12-28T00:00:00Z"},
      {"2026-W01", "2025-12-29T00:00:00Z"}, {"2026-W10", "2026-03-02T00:00:00Z"},
      {"2026-W53", "2026-12-28T00:00:00Z"}, {"2021-W53", ""},
      {"2025-W53", ""},                     {"2026-W00", ""},
      {"2026-W54", ""},                     {"2026-W1", ""},
      {"26-W01", ""},                       {"2026-w01", ""},
      {"2026-W01 ", ""},                    {"", ""},
  };
  for (auto& c : casos) {
    auto r = usoSemanaInicio(c.chave);
    if (!*c.segunda) {
      EXPECT_FALSE(r) << c.chave;
    } else {
      ASSERT_TRUE(r) << c.chave;
      EXPECT_EQ(textoRFC3339(*r, true), c.segunda) << c.chave;
    }
  }
}

// The variable is read at each call, so a change takes effect at once. Text that is not a positive
// duration with a unit falls back to 6 hours, so "0" does not remove the wait.
TEST(UsoSemanas, IntervaloDoAmbiente) {
  apoio::Variaveis ambiente;
  struct {
    const char* valor;
    std::chrono::nanoseconds intervalo;
  } casos[] = {{"30m", 30min}, {"1h30m", 90min}, {"1.5h", 90min}, {"250ms", 250ms},
               {"", 6h},       {"0", 6h},        {"-5m", 6h},     {"5", 6h},
               {"abc", 6h},    {"5 m", 6h}};
  for (auto& c : casos) {
    ambiente.definir("TAVIK_USO_INTERVALO", c.valor);
    EXPECT_EQ(usoIntervalo(), c.intervalo) << c.valor;
  }
}

TEST_F(Uso, RegrasDaSoma) {
  struct {
    const char* semana;
    std::map<std::string, int64_t> lote;
    bool mudou;
  } casos[] = {
      {"2026-W08", {{"tela.fin", 1}}, false},  // two weeks back
      {"2026-W12", {{"tela.fin", 1}}, false},  // two weeks ahead
      {"2025-W53", {{"tela.fin", 1}}, false},  // 2025 has 52 weeks
      {"2026-W00", {{"tela.fin", 1}}, false},
      {"2026-W10", {{"tela.fin", 0}, {"tela.lab", -3}, {"pix.cobrar", 10001}, {"tela.outra", 5}}, false},
      {"2026-W09", {{"tela.fin", 2}}, true},
      {"2026-W11", {{"tela.fin", 1}}, true},
      {"2026-W10", {{"estado.pix", 5}, {"tela.agenda", 3}}, true},
      {"2026-W10", {{"estado.pix", 5}}, false},  // a state counts 1 a week
      {"2026-W10", {{"tela.agenda", 9999}}, true},
      {"2026-W10", {{"tela.agenda", 5}}, false},  // already at the cap
  };
  for (auto& c : casos) EXPECT_EQ(usoSomar(conta, c.semana, c.lote), c.mudou) << c.semana;
  EXPECT_FALSE(usoSomar("", "2026-W10", {{"tela.fin", 1}}));

  json sem = arquivo()["contas"][conta]["sem"];
  EXPECT_EQ(sem, json::parse(R"({"2026-W09":{"tela.fin":2},"2026-W11":{"tela.fin":1},
                                 "2026-W10":{"estado.pix":1,"tela.agenda":10000}})"));
  EXPECT_EQ(arquivo()["contas"][conta]["env"], json::object());
  EXPECT_FALSE(arquivo()["contas"][conta].contains("ult"));
}

TEST_F(Uso, NonaSemanaTiraAMaisAntiga) {
  // The file is written directly because usoSomar would refuse weeks this far back. 2025-W40
  // stands in env with no counts beside it, to see that it gets cleared.
  json c = {{"sem", json::object()}, {"env", {{"2025-W40", {{"tela.fin", 1}}}}}};
  for (int w = 1; w <= 8; ++w) {
    std::string s = fmt::format("2026-W0{}", w);
    c["sem"][s] = {{"tela.fin", w}};
    c["env"][s] = {{"tela.fin", w}};
  }
  ASSERT_TRUE(gravarJSON(arqUso(), json{{"contas", {{conta, c}}}}));
  ASSERT_TRUE(usoSomar(conta, "2026-W10", {{"tela.lab", 1}}));
  json x = arquivo()["contas"][conta];
  // W10 would be the ninth week, so W01 leaves. env keeps W02 to W08, seven weeks, as W10 has not
  // been sent.
  EXPECT_EQ(x["sem"].size(), 8u);
  EXPECT_FALSE(x["sem"].contains("2026-W01"));
  EXPECT_TRUE(x["sem"].contains("2026-W10"));
  EXPECT_FALSE(x["env"].contains("2026-W01"));
  EXPECT_FALSE(x["env"].contains("2025-W40")) << "a week that left the counts leaves the sent ones too";
  EXPECT_EQ(x["env"].size(), 7u);
}

TEST_F(Uso, SoComConsentimentoOsNumerosSaemDoComputador) {
  semUso(true);
  auto r = pedir("POST", "/uso/contar", R"({"s":"2026-W10","e":{"tela.fin":3}})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_FALSE(std::filesystem::exists(arqUso())) << "nothing is counted without consent";
  // usoSomar does not look at consent: the route does so before counting, and usoEnviar before
  // sending. These 3 stay in the file and join the 2 counted later, which gives the 5 sent below.
  ASSERT_TRUE(usoSomar(conta, "2026-W10", {{"tela.fin", 3}}));
  usoEnviar();
  EXPECT_TRUE(n.pedidos("/api/uso").empty()) << "nor sent";

  semUso(false);
  // The key S in capitals is accepted as s.
  r = pedir("POST", "/uso/contar", R"({"S":"2026-W10","e":{"tela.fin":2,"pront.rx":1}})");
  EXPECT_EQ(r.status, 200);
  // the count starts an upload of its own
  json l;
  apoio::esperar([&] { return !(l = enviados()).empty(); });
  ASSERT_EQ(l.size(), 1u) << n.pedidos("/api/uso");
  EXPECT_EQ(l[0], json::parse(R"([{"s":"2026-W10","e":"pront.rx","n":1},{"s":"2026-W10","e":"tela.fin","n":5}])"));
  for (auto& p : n.pedidos("/api/uso")) EXPECT_EQ(p["cabecalhos"]["Authorization"], "Bearer " + token);
  // The request can show up in the log before its answer is recorded in the file, so the test
  // waits for ult before comparing env.
  apoio::esperar([&] { return arquivo()["contas"][conta].contains("ult"); });
  EXPECT_EQ(arquivo()["contas"][conta]["env"], arquivo()["contas"][conta]["sem"]);
  EXPECT_EQ(guardado(), "2026-W10|pront.rx|1\n2026-W10|tela.fin|5\n");

  // a growing total goes again as the new total, once the interval has passed
  ASSERT_TRUE(usoSomar(conta, "2026-W10", {{"tela.fin", 1}}));
  n.esquecerPedidos();
  usoEnviar();
  EXPECT_TRUE(n.pedidos("/api/uso").empty()) << "one pass per interval";
  agora += 6h + 1s;
  usoEnviar();
  ASSERT_EQ(enviados().size(), 1u);
  // tela.fin went from 5 to 6 and is sent as the total 6, not as the difference 1. The service
  // replaces the 5 it had, so repeating a total does not inflate it. pront.rx already matches env
  // and is left out.
  EXPECT_EQ(enviados()[0], json::parse(R"([{"s":"2026-W10","e":"tela.fin","n":6}])"));
  EXPECT_EQ(guardado(), "2026-W10|pront.rx|1\n2026-W10|tela.fin|6\n");
}

TEST_F(Uso, RotaConfereMetodoCorpoEPasta) {
  EXPECT_EQ(pedir("GET", "/uso/contar").body, "use POST\n");
  // Broken JSON, wrong types and fractional counts are refused. The file check at the end of the
  // test also shows that none of these bodies left a count behind.
  for (const char* corpo : {"", "{", R"({"s":1})", R"({"e":{"tela.fin":1.5}})", R"({"e":[1]})", "[]"}) {
    auto r = pedir("POST", "/uso/contar", corpo);
    EXPECT_EQ(r.status, 400) << corpo;
    EXPECT_EQ(r.body, "pedido inválido\n") << corpo;
  }
  pastaAberta("outra-conta");
  auto r = pedir("POST", "/uso/contar", R"({"s":"2026-W10","e":{"tela.fin":1}})");
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_FALSE(std::filesystem::exists(arqUso())) << "counts of another account's folder are not kept";
}

TEST_F(Uso, Um429PausaOEnvioPorUmIntervalo) {
  ASSERT_TRUE(usoSomar(conta, "2026-W10", {{"tela.fin", 2}, {"tela.lab", 1}}));
  ASSERT_TRUE(n.falhar({{"caminho", "/api/uso"}, {"metodo", "POST"}, {"status", 429}}));
  usoEnviar();
  auto p = n.pedidos("/api/uso");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0]["metodo"], "GET");
  EXPECT_EQ(p[1]["status"], 429);
  EXPECT_NE(log().find("uso: envio: falha injetada"), std::string::npos) << log();
  json x = arquivo()["contas"][conta];
  // A 429 records ult as a finished pass does, which delays the next one, but leaves env empty so
  // that the same items go again.
  EXPECT_TRUE(x.contains("ult"));
  EXPECT_EQ(x["env"], json::object()) << "nothing counts as sent";

  n.semFalhas();
  n.esquecerPedidos();
  agora += 5h;
  usoEnviar();
  EXPECT_TRUE(n.pedidos("/api/uso").empty()) << "paused for the interval";
  agora += 1h + 1s;
  usoEnviar();
  EXPECT_EQ(enviados().size(), 1u);
  EXPECT_EQ(arquivo()["contas"][conta]["env"], arquivo()["contas"][conta]["sem"]);
}

TEST_F(Uso, RespostasDoServicoDecidemOQueVoltaASair) {
  ASSERT_TRUE(usoSomar(conta, "2026-W10", {{"tela.fin", 2}, {"tela.lab", 1}}));

  // no network: nothing is recorded, the next pass tries the same
  n.parar();
  usoEnviar();
  EXPECT_FALSE(arquivo()["contas"][conta].contains("ult"));
  ASSERT_TRUE(n.iniciar());
  ambiente.definir("TAVIK_NUVEM", n.url().c_str());
  registro(token);

  // a 503 without a reason counts as no network too
  ASSERT_TRUE(n.falhar({{"caminho", "/api/uso"}, {"metodo", "POST"}, {"status", 503}}));
  // The clock stands still in this test: as no ult was written, the next pass can run right away.
  usoEnviar();
  EXPECT_FALSE(arquivo()["contas"][conta].contains("ult"));

  // a refusal marks the items as sent, so they do not go again
  ASSERT_TRUE(n.falhar({{"caminho", "/api/uso"}, {"metodo", "POST"}, {"status", 422}}));
  usoEnviar();
  EXPECT_NE(log().find("uso: 2 itens recusados pelo serviço (422)"), std::string::npos) << log();
  EXPECT_EQ(arquivo()["contas"][conta]["env"], arquivo()["contas"][conta]["sem"]);
}

TEST_F(Uso, ContaRecusadaPeloServicoPerdeOsNumerosEPausa) {
  ASSERT_TRUE(usoSomar(conta, "2026-W10", {{"tela.fin", 2}}));
  // Refuses the account with the service's own command on the same data folder, so the next pass
  // learns of it from the service.
  auto recusar = apoio::rodar({TAVIK_NUVEM_BIN, "uso", "recusar", "--conta", "ana@exemplo.com", "--dados", n.dados()});
  ASSERT_EQ(recusar.status, 0);
  usoEnviar();
  json x = arquivo()["contas"][conta];
  EXPECT_EQ(x["sem"], json::object());
  EXPECT_EQ(textoRFC3339(*lerRFC3339(x["fora"].get<std::string>()), true), textoRFC3339(agora, true));
  EXPECT_TRUE(enviados().empty());
  EXPECT_FALSE(usoSomar(conta, "2026-W10", {{"tela.fin", 1}})) << "counting pauses for one interval";
  agora += 6h + 1s;
  EXPECT_TRUE(usoSomar(conta, "2026-W10", {{"tela.fin", 1}}));
  // The first count accepted after the pause also removes fora.
  EXPECT_FALSE(arquivo()["contas"][conta].contains("fora"));
}

TEST_F(Uso, DuzentosItensPorPassadaEmOrdem) {
  // nine weeks of every event, as an older file may hold them: 207 items
  json sem = json::object();
  for (int w = 1; w <= 9; ++w)
    for (auto e : eventosDeUso) sem[fmt::format("2026-W0{}", w)][std::string(e)] = w;
  // Written directly, since usoSomar keeps at most eight weeks. Nine weeks of 23 events make the
  // 207 items.
  ASSERT_TRUE(gravarJSON(arqUso(), json{{"contas", {{conta, {{"sem", sem}, {"env", json::object()}}}}}}));
  usoEnviar();
  ASSERT_EQ(enviados().size(), 1u);
  json l = enviados()[0];
  // A pass sends one request of up to 200 items, in order of week. Eight weeks take 184, so 16
  // items of W09 go now and 7 wait for the next interval.
  ASSERT_EQ(l.size(), 200u);
  EXPECT_EQ(l[0], json::parse(R"({"s":"2026-W01","e":"colega.relatorio","n":1})"));
  EXPECT_EQ(l[199]["s"], "2026-W09");
  agora += 6h + 1s;
  usoEnviar();
  ASSERT_EQ(enviados().size(), 2u);
  EXPECT_EQ(enviados()[1].size(), 7u);
}

TEST_F(Uso, SaidaEDesligarApagamOsNumeros) {
  ASSERT_TRUE(usoSomar(conta, "2026-W10", {{"tela.fin", 2}}));
  // The open folder is checked by the route, so usoSomar itself counts for another account here.
  ASSERT_TRUE(usoSomar("outra", "2026-W10", {{"tela.fin", 2}}));
  usoApagarConta(conta);
  EXPECT_FALSE(arquivo()["contas"].contains(conta));
  EXPECT_TRUE(arquivo()["contas"].contains("outra"));
  usoApagarConta("outra");
  EXPECT_FALSE(std::filesystem::exists(arqUso())) << "the last account takes the file with it";
  ASSERT_TRUE(usoSomar(conta, "2026-W10", {{"tela.fin", 2}}));
  usoLimpar();
  EXPECT_FALSE(std::filesystem::exists(arqUso()));
}
