// The upload of the error-report queue to a real tavik-nuvem.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "cloud/relatorios_enviar.hpp"
#include "data/pasta_conta.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "base/log.hpp"
#include "plataforma/relatorios.hpp"
#include "base/relogio.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/cloud/apoio_comum.hpp"

using namespace std::chrono_literals;

namespace {
// Files reports with relatar, sends them by calling relatoriosEnviar directly, and checks both
// ends: fila() reads what stayed in the queue and enviados() what the service received. Time is
// the variable agora, so a test lets hours pass by adding to it. registro rewrites the account
// record between reports, because the account open when a report is filed decides whether it later
// travels with the token.
struct Envio : testing::Test {
  apoio::Variaveis ambiente;
  apoio::Nuvem n;
  std::string local = apoio::pastaTemporaria("envio");
  std::string conta, token;
  relogio::Instante agora;

  void SetUp() override {
    // the filing limit of the hour belongs to the process: these hours lie far from the other
    // tests' clocks, and each test has a fresh one
    static relogio::Instante inicio = std::chrono::system_clock::now() + std::chrono::days(1000);
    // The static start survives from test to test: the first one runs 1000 days and 2 hours ahead,
    // the next one 1000 days and 4 hours.
    inicio += std::chrono::hours(2);
    agora = inicio;
    relogio::definir([this] { return agora; });
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_TRUE(n.iniciar());
    ambiente.definir("TAVIK_NUVEM", n.url().c_str());
    ambiente.definir("LOCALAPPDATA", local.c_str());
    ambiente.definir("XDG_CONFIG_HOME", (local + "/config").c_str());
    gancho::nuvemServidor = nuvemServidor;
    gancho::pastaBase = [] { return pastaBase(); };
    gancho::semRelatorios = contaSemRelatorios;
    gancho::contaComToken = contaComToken;
    gancho::relatoriosEnviar = nullptr;  // the tests send themselves
    logAbrir(local + "/tavik.log");
    auto t = apoio::entrarNoServico("ana@exemplo.com", "senha-da-ana");
    ASSERT_TRUE(t) << t.error().msg;
    token = *t;
    // Drops the sign-in above from the log, so the tests count only their own requests.
    n.esquecerPedidos();
  }
  // The clock's lambda reads agora in this fixture, so it has to be removed before the fixture is
  // destroyed.
  void TearDown() override { relogio::definir(nullptr); }

  // The account record as a sign-in leaves it (account id, sealed token), or signed out.
  void registro(const std::string& id, bool comToken) {
    std::lock_guard g(contaTrava);
    contaCfg c = contaLer();
    c.servidor = nuvemServidor();
    c.conta = id;
    // Signed out means an empty token only; the record still names the account.
    c.tokenCifrado = comToken ? *guardarSegredo(token) : "";
    ASSERT_TRUE(contaGravar(c));
  }
  relFila fila() {
    // A sender on another thread may be changing the queue, as in AnotadosDuranteOEnvio.
    std::lock_guard g(relTrava);
    return relLer();
  }
  json enviados() {
    json l = json::array();
    for (auto& p : n.pedidos("/api/relatorios")) {
      auto corpo = json::parse(p["corpo"].get<std::string>(), nullptr, false);
      // One entry per upload; an empty auth means that the request had no Authorization header.
      l.push_back({{"auth", p["cabecalhos"].value("Authorization", "")}, {"itens", corpo["itens"]}});
    }
    return l;
  }
};
}  // namespace

TEST_F(Envio, TrintaVaoComo25Mais5ENaoVoltamEm24Horas) {
  // Each message is different, since equal reports would merge into a single entry.
  for (int i = 0; i < 30; ++i) relatar("tavik", "teste", "erro " + std::to_string(i), "f(…)\nx.cpp:1", "");
  ASSERT_EQ(fila().fila.size(), 30u);

  // A batch holds at most 25 reports, so the first call leaves 5 of the 30 for the second.
  relatoriosEnviar();
  auto e = enviados();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]["auth"], "") << "no account signed in: no token";
  ASSERT_EQ(e[0]["itens"].size(), 25u);
  EXPECT_EQ(e[0]["itens"][0]["mensagem"], "erro 0") << "oldest first";
  EXPECT_FALSE(e[0]["itens"][0].contains("conta"));
  EXPECT_EQ(e[0]["itens"][0]["pilha"], "f(…)\nx.cpp:1");
  auto f = fila();
  EXPECT_EQ(f.fila.size(), 5u);
  // A sent report moves from fila to enviados, and that list is what keeps it from being queued
  // again.
  EXPECT_EQ(f.enviados.size(), 25u);

  relatoriosEnviar();
  e = enviados();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1]["itens"].size(), 5u);
  EXPECT_EQ(e[1]["itens"][0]["mensagem"], "erro 25");
  f = fila();
  EXPECT_TRUE(f.fila.empty());
  EXPECT_EQ(f.enviados.size(), 30u);
  relatoriosEnviar();
  EXPECT_EQ(enviados().size(), 2u) << "an empty queue sends nothing";

  // The clock has stood still since the upload, so this is 23 hours after it. The extra hour below
  // makes exactly 24, which is already enough for the report to be queued again.
  agora += 23h;
  relatar("tavik", "teste", "erro 7", "f(…)\nx.cpp:1", "");
  EXPECT_TRUE(fila().fila.empty()) << "sent less than 24 hours ago";
  agora += 1h;
  relatar("tavik", "teste", "erro 7", "f(…)\nx.cpp:1", "");
  ASSERT_EQ(fila().fila.size(), 1u);
  // The report starts over as a new entry, with its count back at one.
  EXPECT_EQ(fila().fila[0].vezes, 1);
}

TEST_F(Envio, SoOsDaContaAbertaLevamOToken) {
  registro(conta, true);
  relatar("tavik", "a", "da conta 1", "", "");
  relatar("tavik", "a", "da conta 2", "", "");
  // Only the account id changes and the sealed token stays the same, so the split below comes from
  // the id kept with each report.
  registro("outra-conta", true);
  relatar("tavik", "a", "de outra conta", "", "");
  // The record still names this account but has no token, and a report filed now counts as
  // nobody's.
  registro(conta, false);
  relatar("tavik", "a", "sem ninguém", "", "");
  registro(conta, true);

  relatoriosEnviar();
  auto e = enviados();
  // The four reports make two uploads within one call: the two of the open account with its token,
  // then the other account's and the signed-out one together without it.
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0]["auth"], "Bearer " + token);
  ASSERT_EQ(e[0]["itens"].size(), 2u);
  EXPECT_EQ(e[0]["itens"][1]["mensagem"], "da conta 2");
  EXPECT_EQ(e[1]["auth"], "");
  ASSERT_EQ(e[1]["itens"].size(), 2u);
  EXPECT_EQ(e[1]["itens"][0]["mensagem"], "de outra conta");
  EXPECT_TRUE(fila().fila.empty());
}

TEST_F(Envio, RecusaFicaNoLogESaiDaFila) {
  relatar("js", "a", "será recusado", "", "");
  ASSERT_TRUE(n.falhar({{"caminho", "/api/relatorios"}, {"status", 400},
                        {"corpo", R"({"erro":"recusado pelo teste"})"}}));
  relatoriosEnviar();
  EXPECT_NE(apoio::lerTudo(local + "/tavik.log").find("relatórios recusados: recusado pelo teste\n"),
            std::string::npos);
  auto f = fila();
  // A refusal is final: the report leaves the queue and is listed as sent, so it is not offered
  // again. A 503 in the next test leaves everything in place.
  EXPECT_TRUE(f.fila.empty());
  EXPECT_EQ(f.enviados.size(), 1u);
}

TEST_F(Envio, SemRedeNadaMudaENemTentaOSegundoLote) {
  registro(conta, true);
  relatar("tavik", "a", "com token", "", "");
  registro("outra-conta", true);
  relatar("tavik", "a", "sem token", "", "");
  // With this account open the queue splits into two batches, which gives the failed first one a
  // second to hold back.
  registro(conta, true);
  std::string antes = apoio::lerTudo(arqRelatorios());
  ASSERT_TRUE(n.falhar({{"caminho", "/api/relatorios"}, {"status", 503}, {"corpo", R"({"erro":"fora do ar"})"}}));
  relatoriosEnviar();
  // One request and not two: the failure of the first batch ends the call.
  EXPECT_EQ(n.pedidos("/api/relatorios").size(), 1u);
  EXPECT_EQ(apoio::lerTudo(arqRelatorios()), antes);
  EXPECT_EQ(apoio::lerTudo(local + "/tavik.log").find("recusados"), std::string::npos);

  n.semFalhas();
  ASSERT_TRUE(n.falhar({{"caminho", "/api/relatorios"}, {"cortar", true}}));
  relatoriosEnviar();
  EXPECT_EQ(apoio::lerTudo(arqRelatorios()), antes) << "a cut connection is no delivery";
}

TEST_F(Envio, AnotadosDuranteOEnvio) {
  relatar("tavik", "a", "primeiro", "", "");
  // The answer is held back for 1500 ms, which leaves time to file more reports while the upload
  // is under way.
  ASSERT_TRUE(n.falhar({{"caminho", "/api/relatorios"}, {"atraso", 1500}, {"vezes", 1}}));
  std::jthread envio(relatoriosEnviar);
  // Once the request is logged, its batch has already been read from the queue, so what is filed
  // next arrives during the upload.
  apoio::esperar([&] { return !n.pedidos("/api/relatorios").empty(); });
  relatar("tavik", "a", "primeiro", "", "");  // merged into the one being sent
  relatar("tavik", "a", "segundo", "", "");
  // The sender removes its batch from the queue after the answer, so the queue is read only once
  // the thread has ended.
  envio.join();
  auto f = fila();
  ASSERT_EQ(f.fila.size(), 1u) << "the merged report went with its identity";
  EXPECT_EQ(f.fila[0].mensagem, "segundo");
}

TEST_F(Envio, DesligadosNadaVai) {
  relatar("tavik", "a", "antes de desligar", "", "");
  {
    // The lock ends with this block, so it is free again when relatoriosEnviar runs.
    std::lock_guard g(contaTrava);
    contaCfg c = contaLer();
    c.semRelatorios = true;
    ASSERT_TRUE(contaGravar(c));
  }
  relatoriosEnviar();
  EXPECT_TRUE(n.pedidos("/api/relatorios").empty());
  // Turning reports off stops the upload but does not empty the queue.
  EXPECT_EQ(fila().fila.size(), 1u);
}
