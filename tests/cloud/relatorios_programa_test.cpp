// End to end: the real program files its reports and sends them to the real tavik-nuvem.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "base/relogio.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/nuvem.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
// The report uploads the service received, once at least n of them came.
json chegadas(const apoio::Nuvem& n, size_t quantas) {
  // Rebuilt on each poll and returned even if the wait runs out, so callers check the size
  // themselves. More uploads than asked for are returned too, which lets a check for exactly one
  // catch a repeat.
  json p;
  apoio::esperar([&] {
    // a request still in flight is logged with no body yet
    p = json::array();
    for (auto& e : n.pedidos("/api/relatorios"))
      if (e["status"] != 0) p.push_back(e);
    return p.size() >= quantas;
  });
  return p;
}

// Runs the real program with a data folder of its own against a local service and talks to it over
// HTTP. A test posts to /conta/erro and follows the report through its stages: the answer, the
// program's log, the upload that chegadas waits for and the queue file on disk. The service starts
// in SetUp but the program starts inside each test, because an account record has to be on disk
// before the program runs.
struct ProgramaRelatorios : testing::Test {
  apoio::Variaveis ambiente;
  apoio::Nuvem n;
  apoio::Tavik t;
  std::string config;
  std::unique_ptr<httplib::Client> cli;

  void SetUp() override { ASSERT_TRUE(n.iniciar()); }

  // Call it only after the program has started, since the port and the secret are taken from t.
  void conectar() {
    cli = std::make_unique<httplib::Client>(apoio::cliente("127.0.0.1", t.porta));
    cli->set_default_headers({{"X-Tavik", t.segredo()}});
    // a panic's answer waits for its stack to be read and logged, slow under a sanitizer
    cli->set_read_timeout(apoio::limiteDeTravamento);
  }

  // The map is a copy, and its service address and config folder replace values that the caller
  // gave for the same keys.
  void iniciarTavik(std::map<std::string, std::string> extra) {
    t.local = apoio::pastaTemporaria("tavik");
    config = t.local + "/config";
    extra["TAVIK_NUVEM"] = n.url();
    extra["XDG_CONFIG_HOME"] = config;
    ASSERT_TRUE(t.iniciar(extra)) << t.log();
    conectar();
  }
};
}  // namespace

TEST_F(ProgramaRelatorios, PanicoNaRotaViraRelatorioComOTokenDaConta) {
  std::string conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
  // Signs in with the service directly, before the program runs, to get a token for the record
  // below.
  auto e = n.cliente().Post("/api/conta/entrar", R"({"usuario":"ana@exemplo.com","senha":"senha-da-ana"})",
                            "application/json");
  ASSERT_TRUE(e && e->status == 200);
  std::string token = json::parse(e->body)["token"];

  // the account record of a sign-in on this computer, its token sealed for this user
  std::string local = apoio::pastaTemporaria("tavik");
  // The token is sealed under the same config folder that the program is given below; both sides
  // have to work with local/config.
  ambiente.definir("XDG_CONFIG_HOME", (local + "/config").c_str());
  auto selado = guardarSegredo(token);
  ASSERT_TRUE(selado);
  std::filesystem::create_directories(local + "/Tavik/Conta");
  std::ofstream(local + "/Tavik/Conta/conta.json")
      << json{{"servidor", n.url()}, {"tokenCifrado", *selado}, {"conta", conta}}.dump(2);
  // iniciarTavik is not used here because it would pick a new folder and leave conta.json behind.
  t.local = local;
  config = local + "/config";
  ASSERT_TRUE(t.iniciar({{"TAVIK_NUVEM", n.url()}, {"XDG_CONFIG_HOME", config},
                         {"TAVIK_TESTE_FALHA", "conta-erro-panico:erro"}}))
      << t.log();
  conectar();

  auto r = cli->Post("/conta/erro", "{}", "application/json");
  ASSERT_TRUE(r);
  // The failure ends as a 500 with a fixed text; its details go to the log and the report, not to
  // the page.
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "erro interno do Tavik\n");
  std::string log = t.log();
  EXPECT_NE(log.find("pânico em /conta/erro: falha injetada em /conta/erro\n"), std::string::npos) << log;
  EXPECT_NE(log.find("plataforma/relatorios.cpp:"), std::string::npos) << "the stack names the throw site";

  auto p = chegadas(n, 1);
  ASSERT_EQ(p.size(), 1u) << t.log();
  EXPECT_EQ(p[0]["cabecalhos"]["Authorization"], "Bearer " + token);
  json itens = json::parse(p[0]["corpo"].get<std::string>())["itens"];
  ASSERT_EQ(itens.size(), 1u);
  const json& i = itens[0];
  EXPECT_EQ(i["tipo"], "tavik");
  EXPECT_EQ(i["area"], "rota /conta/erro");
  EXPECT_EQ(i["mensagem"], "falha injetada em /conta/erro");
  EXPECT_FALSE(i.value("pilha", "").empty());
  // The stack is sent, but without raw addresses.
  EXPECT_EQ(i.value("pilha", "").find("0x"), std::string::npos);
  // The account id is in the record and the upload carries that account's token, yet the id itself
  // is not sent with the item.
  EXPECT_FALSE(i.contains("conta"));
  auto quando = lerRFC3339(i["quando"].get<std::string>());
  ASSERT_TRUE(quando);
  long long filado = std::chrono::duration_cast<std::chrono::milliseconds>(quando->time_since_epoch()).count();
  // Both times are in milliseconds, and 4900 allows 100 ms of slack: a report filed at 10,000 may
  // arrive at 14,900 but not at 11,000.
  EXPECT_GE(p[0]["em"].get<long long>() - filado, 4900) << "sent about 5 s after filing, not at once";

  // the same panic again: already sent, so not queued for another 24 hours
  ASSERT_TRUE(apoio::esperar([&] {
    // The service logs the upload before the program has saved the result, so the test waits until
    // the file itself shows an empty queue. The search depends on the exact spacing of the saved
    // JSON.
    return apoio::lerTudo(t.base() + "/Conta/relatorios.json").find("\"fila\": []") != std::string::npos;
  }));
  auto de_novo = cli->Post("/conta/erro", "{}", "application/json");
  ASSERT_TRUE(de_novo);
  EXPECT_EQ(de_novo->status, 500);
  json fila = json::parse(apoio::lerTudo(t.base() + "/Conta/relatorios.json"));
  EXPECT_TRUE(fila["fila"].empty()) << fila;
  EXPECT_EQ(fila["enviados"].size(), 1u);
  log = t.log();
  // Equal first and last positions mean that the line does not appear twice, so the second panic
  // was answered but not filed.
  EXPECT_EQ(log.find("relatório de erro anotado"), log.rfind("relatório de erro anotado")) << log;
}

TEST_F(ProgramaRelatorios, RelatorioDaPaginaSemContaVaiSemToken) {
  // A new folder and no extra settings: there is no account record, so there is no token to send.
  iniciarTavik({});
  auto get = cli->Get("/conta/erro");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->body, "use POST\n");
  // The JSON breaks off after the key, and the route answers 400.
  auto quebrado = cli->Post("/conta/erro", "{\"tipo\": ", "application/json");
  ASSERT_TRUE(quebrado);
  EXPECT_EQ(quebrado->status, 400);
  EXPECT_EQ(quebrado->body, "pedido inválido\n");

  // The keys are matched without regard to case: "Tipo" and "MENSAGEM" arrive as tipo and
  // mensagem. The unknown key "outro" does not make the request fail.
  auto ok = cli->Post("/conta/erro",
                      R"({"Tipo":"xyz","MENSAGEM":"erro na tela","area":"agenda","placa":"ANGLE","outro":1})",
                      "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "ok");

  auto p = chegadas(n, 1);
  ASSERT_EQ(p.size(), 1u) << t.log();
  EXPECT_FALSE(p[0]["cabecalhos"].contains("Authorization"));
  json i = json::parse(p[0]["corpo"].get<std::string>())["itens"][0];
  EXPECT_EQ(i["tipo"], "js") << "a kind outside the page's five becomes js";
  EXPECT_EQ(i["mensagem"], "erro na tela");
  EXPECT_EQ(i["area"], "agenda");
  EXPECT_EQ(i["placa"], "ANGLE");
  // The page sent no version; the program adds its own.
  EXPECT_EQ(i["versao"], TAVIK_VERSAO);
  EXPECT_TRUE(t.vivo());
}
