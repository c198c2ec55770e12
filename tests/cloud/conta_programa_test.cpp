// End to end: the real program signs in and out of a real tavik-nuvem, and loses the account when
// another computer removes it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <memory>
#include <thread>

#include "plataforma/segredos.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/nuvem.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
// Drives the program over HTTP as its window would, against a service started for each test. SetUp
// creates the account before starting the service; each test then launches one or two programs,
// signs in through them, and checks the replies, the account record on disk, the log and the
// requests the service received. The session secret changes when an account's folder opens or
// closes, so the helpers read it afresh for each request unless given one.
struct ContaPrograma : testing::Test {
  apoio::Variaveis ambiente;
  apoio::Nuvem n;
  std::string conta;

  void SetUp() override {
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(conta.empty());
    ASSERT_TRUE(n.iniciar());
  }

  void iniciar(apoio::Tavik& t) {
    // Set before the start because the environment below uses it. A folder and configuration of
    // its own lets two programs run in one test as two computers.
    t.local = apoio::pastaTemporaria("tavik");
    ASSERT_TRUE(t.iniciar({{"TAVIK_NUVEM", n.url()}, {"XDG_CONFIG_HOME", t.local + "/config"}})) << t.log();
  }
  // A client with the session secret the program uses now (by default the newest one).
  static httplib::Client cliente(const apoio::Tavik& t, const std::string& segredo = "") {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    c.set_default_headers({{"X-Tavik", segredo.empty() ? t.segredo() : segredo}});
    return c;
  }
  // Without a reply it returns null JSON, and a body that is not JSON gives a discarded value
  // instead of an exception, so the caller's own checks report the failure.
  static json post(const apoio::Tavik& t, const std::string& caminho, const std::string& corpo, int status = 200) {
    auto r = cliente(t).Post(caminho, corpo, "application/json");
    EXPECT_TRUE(r) << caminho;
    if (!r) return nullptr;
    EXPECT_EQ(r->status, status) << caminho << " " << r->body;
    return json::parse(r->body, nullptr, false);
  }
  static json get(const apoio::Tavik& t, const std::string& caminho, const std::string& segredo = "") {
    auto r = cliente(t, segredo).Get(caminho);
    EXPECT_TRUE(r && r->status == 200) << caminho;
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  static json entrar(const apoio::Tavik& t) {
    return post(t, "/conta/entrar", R"({"usuario":"ana@exemplo.com","senha":"senha-da-ana"})");
  }
  static json registro(const apoio::Tavik& t) { return json::parse(apoio::lerTudo(t.base() + "/Conta/conta.json")); }
};
}  // namespace

TEST_F(ContaPrograma, EntrarGuardaSoOTokenSeladoEAbreAPastaDaConta) {
  apoio::Tavik t;
  iniciar(t);
  EXPECT_EQ(get(t, "/conta/estado")["motivo"], "entrar");

  json errada = post(t, "/conta/entrar", R"({"usuario":"ana@exemplo.com","senha":"outra"})", 400);
  // The program answers 400 and carries the service's own 401 inside the body.
  EXPECT_EQ(errada, (json{{"erro", "Usuário ou senha incorretos."}, {"status", 401}}));

  json e = entrar(t);
  EXPECT_EQ(e["abrir"], "janela");
  EXPECT_EQ(e["conta"], conta);
  json r = registro(t);
  std::string selado = r["tokenCifrado"];
  ASSERT_TRUE(selado.starts_with("dpapi:"));
  // this user's key opens it: the same token the service knows
  ambiente.definir("XDG_CONFIG_HOME", (t.local + "/config").c_str());
  auto token = abrirSegredo(selado);
  ASSERT_TRUE(token);
  EXPECT_EQ(apoio::lerTudo(t.base() + "/Conta/conta.json").find(*token), std::string::npos);
  auto v = n.cliente().Post("/api/conta/validar", {{"Authorization", "Bearer " + *token}}, "{}", "application/json");
  EXPECT_EQ(v->status, 200);

  // the account's folder opened in place; the window of that folder has its own secret
  apoio::esperar([&] { return t.log().find("contas: pasta de dados da conta aberta") != std::string::npos; });
  json st = get(t, "/conta/estado");
  EXPECT_EQ(st["liberado"], true);
  EXPECT_EQ(st["pasta"], conta);
  EXPECT_EQ(t.segredo(), apoio::lerTudo(t.base() + "/Contas/" + conta + "/sessao.chave"));
}

// Signing in schedules the window for a moment later; a program closed before that moment stops
// that task and ends cleanly instead of reaching state that is already gone.
TEST_F(ContaPrograma, FecharLogoDepoisDeEntrarTerminaLimpo) {
  apoio::Tavik t;
  iniciar(t);
  EXPECT_EQ(entrar(t)["abrir"], "janela");
  // Sent straight after the sign-in reply, without waiting for the folder's log line, so that the
  // scheduled window is likely still pending.
  auto sair = cliente(t).Post("/sistema/sair", "", "text/plain");
  ASSERT_TRUE(sair && sair->status == 200);
  ASSERT_TRUE(t.esperarFim(60s)) << t.log();
  // WIFEXITED is false when a signal killed the process, so a crash on the way out fails here even
  // if the log looks complete.
  EXPECT_TRUE(WIFEXITED(t.estadoFinal) && WEXITSTATUS(t.estadoFinal) == 0) << t.estadoFinal << "\n" << t.log();
  EXPECT_NE(t.log().find("Tavik encerrado"), std::string::npos) << t.log();
}

TEST_F(ContaPrograma, SairSemServicoEntregaQuandoEleVolta) {
  apoio::Tavik t;
  iniciar(t);
  entrar(t);
  // Kept because the program recorded the service's address at sign-in; the service must return on
  // the same port for the queued exit to reach it.
  int porta = n.porta;
  n.parar();
  auto inicio = std::chrono::steady_clock::now();
  json s = post(t, "/conta/sair", "");
  // The user is signed out locally even with the service gone, and the reply must not hang on the
  // network for longer than this.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 16s);
  EXPECT_EQ(s["ok"], true);
  ASSERT_TRUE(s["k"].is_string());
  // The reply hands over the secret of the folder without an account, so the page that asked can
  // go on. The next request passes it explicitly to prove that it works.
  EXPECT_EQ(s["k"], apoio::lerTudo(t.base() + "/Contas/(sem conta)/sessao.chave"));
  EXPECT_NE(s["k"], apoio::lerTudo(t.base() + "/Contas/" + conta + "/sessao.chave")) << "the folder left got a new secret";
  json r = registro(t);
  ASSERT_EQ(r["saidas"].size(), 1u);
  EXPECT_FALSE(r.contains("tokenCifrado"));
  EXPECT_EQ(get(t, "/conta/estado", s["k"])["pasta"], "-");

  ASSERT_TRUE(n.iniciar({"--porta", std::to_string(porta)}));
  // The delivery happens in the background, so the test waits for the queue to leave the record.
  // Exactly one request must have arrived, with no repeats.
  apoio::esperar([&] { return !registro(t).contains("saidas"); });
  EXPECT_FALSE(registro(t).contains("saidas")) << "delivered soon after the service is back\n" << t.log();
  auto p = n.pedidos("/api/conta/sair");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0]["status"], 200);
  EXPECT_NE(t.log().find("conta: o serviço recebeu a saída deste computador"), std::string::npos);
}

TEST_F(ContaPrograma, ComputadorTiradoPerdeOAcessoNaRevalidacao) {
  apoio::Tavik a, b;
  iniciar(a);
  iniciar(b);
  entrar(a);
  entrar(b);
  std::string id;
  json lista = get(a, "/conta/aparelhos");
  ASSERT_EQ(lista.size(), 2u) << lista;
  // The list is asked through a, so the entry not marked as this computer is b.
  for (auto& x : lista)
    if (!x["este"].get<bool>()) id = x["id"];

  // Removal changes the account, so a GET with the same query is refused and b stays in the list.
  auto errado = cliente(a).Get("/conta/aparelhos?revogar=" + id);
  ASSERT_TRUE(errado);
  EXPECT_EQ(errado->status, 405);
  EXPECT_EQ(post(a, "/conta/aparelhos?revogar=" + id, ""), (json{{"ok", true}}));
  EXPECT_EQ(n.pedidos("/api/conta/aparelhos/" + id).at(0)["metodo"], "DELETE");

  // b hears it at its next revalidation
  json st = get(b, "/conta/estado?confirmar=1");
  EXPECT_EQ(st["liberado"], false);
  EXPECT_EQ(st["motivo"], "entrar");
  EXPECT_EQ(st["jaEntrou"], true);
  EXPECT_EQ(st["pasta"], "-");
  json r = registro(b);
  // Only the token goes; the user name and the sign-in mark stay, which is why the state can still
  // say jaEntrou.
  EXPECT_FALSE(r.contains("tokenCifrado"));
  EXPECT_EQ(r["usuario"], "ana@exemplo.com");
  EXPECT_TRUE(r.contains("entrou"));
  EXPECT_NE(b.log().find("contas: sem conta aberta (entrar)"), std::string::npos);
  EXPECT_EQ(get(a, "/conta/estado?confirmar=1")["liberado"], true) << "the other computer stays";
}

TEST_F(ContaPrograma, OutraContaEntrandoReiniciaNaPastaDela) {
  std::string outra = n.criarConta("bia@exemplo.com", "Bia Souza", "senha-da-bia");
  ASSERT_FALSE(outra.empty());
  // Held by pointer so the test can destroy the helper before its end and then check that nothing
  // is left running.
  auto t = std::make_unique<apoio::Tavik>();
  iniciar(*t);
  entrar(*t);
  // The first account is still open, and a process does not swap one account's folder for
  // another's: it answers reiniciar and relaunches itself.
  json e = post(*t, "/conta/entrar", R"({"usuario":"bia@exemplo.com","senha":"senha-da-bia"})");
  EXPECT_EQ(e["abrir"], "reiniciar");
  EXPECT_EQ(e["conta"], outra);
  ASSERT_TRUE(t->esperarFim(10s)) << t->log();

  // the program started again by itself, now with the other account's folder
  json st;
  // The relaunched program may not be listening yet, so this polls with a plain client; get would
  // record a failure on every early try. The secret is read again each round because the new
  // process opens another folder.
  apoio::esperar([&] {
    auto r = apoio::cliente("127.0.0.1", t->porta).Get("/conta/estado", {{"X-Tavik", t->segredo()}});
    return r && r->status == 200 && (st = json::parse(r->body, nullptr, false))["pasta"] == outra;
  });
  EXPECT_EQ(st["pasta"], outra) << t->log();
  EXPECT_EQ(st["liberado"], true);
  EXPECT_NE(t->log().find("reabrindo o Tavik"), std::string::npos);
  // the new process is not the one the test started, and still ends with the test's helper
  const int porta = t->porta;
  t.reset();
  EXPECT_FALSE(apoio::cliente("127.0.0.1", porta).Get("/tavik-ping")) << "a relaunched program outlived its test";
}
