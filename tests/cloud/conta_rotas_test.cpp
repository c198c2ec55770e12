// The "/conta/" routes on a router of their own, with the real folder decision and a real
// tavik-nuvem. Each test needs a process of its own, as ctest runs them: a process that closed
// one account's folder restarts for the next account that signs in.
#include "cloud/conta_rotas.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "cloud/conta_revalidar.hpp"
#include "cloud/uso.hpp"
#include "data/ganchos_dados.hpp"
#include "data/pasta_decidir.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "plataforma/relatorios.hpp"
#include "plataforma/segredo.hpp"
#include "tests/cloud/apoio_conta.hpp"
#include "tests/data/apoio_contas.hpp"

using namespace std::chrono_literals;

namespace {
// Calls the account routes directly in the test's process, so a test can look behind each reply at
// the stored record, the open folder, the log and what the service received. SetUp connects the
// hooks that the start of the program would connect and begins with no account open; most tests
// then sign in and change something on the service or on the clock. Record, hooks and folder state
// are shared by the whole process, so TearDown clears the hooks that could outlive the fixture.
// Background work is awaited through the log, the request list or the record.
struct ContaRotas : apoio::ContaNaNuvem {
  std::vector<std::pair<std::string, std::string>> resumos;  // what the backup was handed

  void SetUp() override {
    ContaNaNuvem::SetUp();
    contaRotas(roteador);
    gancho::nuvemServidor = nuvemServidor;
    gancho::contaDaBase = contaDaBase;
    contaRevogadoAviso = contaRevogadoConferir;
    // Captures the fixture, so TearDown has to clear it; a later call would write into a destroyed
    // object.
    resumoContaGuardar = [this](const std::string& c, const std::string& s) { resumos.emplace_back(c, s); };
    // a confirmation window of its own for every test
    static int dias = 0;
    // The step grows with each test in the process: the first moves the clock 24 hours, the second
    // 48, the third 72.
    agora += 24h * ++dias;
    contaPastaIniciar(local + "/Tavik", true);
    // Mode 3 is no account open and mode 2 is an account's folder open; the tests below rely on
    // both numbers.
    ASSERT_EQ(pcEstadoCopia().modo, 3);
  }
  void TearDown() override {
    // Cleared before the base class tears down, so that nothing arriving late reaches this
    // fixture.
    contaRevogadoAviso = nullptr;
    resumoContaGuardar = nullptr;
    ContaNaNuvem::TearDown();
  }

  json corpo(const httplib::Response& r) { return json::parse(r.body, nullptr, false); }
  json entrar(const std::string& usuario = "ana@exemplo.com", const std::string& senha = "senha-da-ana") {
    auto r = pedir("POST", "/conta/entrar", json{{"usuario", usuario}, {"senha", senha}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return corpo(r);
  }
  // Takes the lock for the read alone and returns a copy. A test that reads, changes and writes
  // the record must hold contaTrava across all three steps itself.
  contaCfg cfg() {
    std::lock_guard g(contaTrava);
    return contaLer();
  }
  json estado(const std::string& consulta = "") { return corpo(pedir("GET", "/conta/estado" + consulta)); }
};
}  // namespace

TEST_F(ContaRotas, EntrarGuardaOTokenSeladoEAbreAPasta) {
  // the opened folder's session secret, as start-up sets it: the reply hands it to the page that asked
  const std::string daPasta(64, 'b');
  // Runs while the sign-in opens the folder, before the reply is built, so the reply's k must be
  // this value. It is cleared straight after because it refers to a local string.
  gancho::aoAbrirConta = [&] { segredoDefinir(daPasta); };
  // Field names match whatever their case, and the unknown x is ignored.
  auto r = pedir("POST", "/conta/entrar", R"({"USUARIO":"ana@exemplo.com","Senha":"senha-da-ana","x":1})");
  gancho::aoAbrirConta = nullptr;
  ASSERT_EQ(r.status, 200) << r.body;
  json e = corpo(r);
  EXPECT_EQ(e, (json{{"ok", true}, {"nome", "Ana Lima"}, {"usuario", "ana@exemplo.com"}, {"papel", "titular"},
                     {"membroNome", "Ana Lima"}, {"abrir", "janela"}, {"k", daPasta}, {"pergunta", 0}, {"conta", conta},
                     {"contaNome", "Ana Lima"}}));

  std::string arquivo = apoio::lerTudo(arqConta());
  contaCfg c = cfg();
  EXPECT_TRUE(c.tokenCifrado.starts_with("dpapi:"));
  std::string token = *abrirSegredo(c.tokenCifrado);
  EXPECT_TRUE(token.starts_with("tvk_"));
  EXPECT_EQ(arquivo.find(token), std::string::npos) << "never the token in clear";
  EXPECT_EQ(c.servidor, n.url());
  EXPECT_EQ(c.conta, conta);
  EXPECT_FALSE(c.entrou.empty());
  // Signing in counts as the first validation, so both times start equal and the hourly
  // revalidation is measured from here.
  EXPECT_EQ(c.entrou, c.validado);
  EXPECT_EQ(c.papel, "titular");
  // The backup is handed the password as typed, under the account's id, once per sign-in.
  EXPECT_EQ(resumos, (std::vector<std::pair<std::string, std::string>>{{conta, "senha-da-ana"}}));

  json enviado = json::parse(n.pedidos("/api/conta/entrar").back()["corpo"].get<std::string>());
  EXPECT_EQ(enviado["usuario"], "ana@exemplo.com");
  // The service gets the computer's name, version and installation id with the password; its
  // device list depends on telling installations apart.
  EXPECT_EQ(enviado["aparelho"], nomeAparelho());
  EXPECT_EQ(enviado["versao"], TAVIK_VERSAO);
  EXPECT_TRUE(enviado["build"].is_number_integer());
  EXPECT_EQ(enviado["instalacao"], idInstalacao());

  PcEstado p = pcEstadoCopia();
  EXPECT_EQ(p.modo, 2);
  EXPECT_EQ(p.conta, conta);
  json st = estado();
  EXPECT_EQ(st["liberado"], true);
  EXPECT_EQ(st["pasta"], conta);
  EXPECT_EQ(st["dadosDaConta"], true);
  EXPECT_EQ(st["usar"], true);
  EXPECT_EQ(st["nome"], "Ana Lima");
  EXPECT_EQ(st["aparelhoNome"], nomeAparelho());
}

TEST_F(ContaRotas, RecusaDoServicoSemRedeEPedidoRuim) {
  auto errada = pedir("POST", "/conta/entrar", R"({"usuario":"ana@exemplo.com","senha":"errada"})");
  // A refusal by the service becomes 400 with its status inside the body, while a service that
  // cannot be reached gives 503 and semRede. The page can thus tell a wrong password from a
  // missing network.
  EXPECT_EQ(errada.status, 400);
  EXPECT_EQ(corpo(errada), (json{{"erro", "Usuário ou senha incorretos."}, {"status", 401}}));
  EXPECT_TRUE(cfg().tokenCifrado.empty());

  // Misuse of a route is answered in plain text, not JSON. The POST case sends a number where the
  // user name should be text.
  for (auto [metodo, caminho, texto] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"GET", "/conta/entrar", "use POST\n"},
           {"POST", "/conta/entrar", "pedido inválido\n"},
           {"GET", "/conta/sair", "use POST\n"},
           {"GET", "/conta/uso", "use POST\n"}}) {
    auto r = pedir(metodo, caminho, metodo == "POST" ? R"({"usuario": 5})" : "");
    EXPECT_EQ(r.body, texto) << metodo << " " << caminho;
  }

  n.parar();
  auto semRede = pedir("POST", "/conta/entrar", R"({"usuario":"ana@exemplo.com","senha":"senha-da-ana"})");
  EXPECT_EQ(semRede.status, 503);
  EXPECT_EQ(corpo(semRede)["semRede"], true);
  EXPECT_TRUE(corpo(semRede)["erro"].get<std::string>().starts_with("sem conexão com o serviço do Tavik ("));
  // A failed sign-in leaves the folder state as it was, with no account open.
  EXPECT_EQ(pcEstadoCopia().modo, 3);
}

TEST_F(ContaRotas, EstadoConfirmaNoMaximoUmaVezEmDezSegundos) {
  entrar();
  // Drops the requests made by the sign-in, so the counts below start from zero.
  n.esquecerPedidos();
  EXPECT_EQ(estado("?confirmar=1")["liberado"], true);
  EXPECT_EQ(estado("?confirmar=1")["liberado"], true);
  // The first call asks the service; the second and this one, 9 seconds later, reuse its answer.
  // At 11 seconds the window has passed and a second request goes out.
  agora += 9s;
  estado("?confirmar=1");
  EXPECT_EQ(n.pedidos("/api/conta/validar").size(), 1u);
  agora += 2s;
  estado("?confirmar=1");
  EXPECT_EQ(n.pedidos("/api/conta/validar").size(), 2u);
  estado("?confirmar=0");
  EXPECT_EQ(n.pedidos("/api/conta/validar").size(), 2u) << "only \"1\" confirms";

  // a sign-in validated more than an hour ago is revalidated in the background
  agora += 1h + 1s;
  // The reply does not wait for the check: it still says liberado, and the third request is seen
  // only by polling.
  EXPECT_EQ(estado()["liberado"], true);
  apoio::esperar([&] { return n.pedidos("/api/conta/validar").size() >= 3; });
  EXPECT_EQ(n.pedidos("/api/conta/validar").size(), 3u);
}

TEST_F(ContaRotas, RevogadoFechaAPastaEGuardaOPerfil) {
  entrar();
  // Gives the account a usage file, so that its disappearance at the end proves something.
  ASSERT_TRUE(usoSomar(conta, usoSemanaDe(agora), {{"tela.fin", 1}}));

  // the holder removes this computer from another one
  std::string outro = tokenNovo("ana@exemplo.com", "senha-da-ana", "instalacao-do-outro-01");
  auto lista = n.cliente().Get("/api/conta/aparelhos", {{"Authorization", "Bearer " + outro}});
  std::string este;
  for (auto& a : json::parse(lista->body))
    if (!a["este"].get<bool>()) este = a["id"];
  ASSERT_FALSE(este.empty()) << lista->body;
  ASSERT_EQ(n.cliente().Delete("/api/conta/aparelhos/" + este, {{"Authorization", "Bearer " + outro}})->status, 200);

  // The confirmation hears the refusal and closes the folder before answering, so this one reply
  // already shows the result.
  json st = estado("?confirmar=1");
  EXPECT_EQ(st["liberado"], false);
  EXPECT_EQ(st["motivo"], "entrar");
  EXPECT_EQ(st["jaEntrou"], true);
  EXPECT_EQ(st["pasta"], "-");
  EXPECT_EQ(st["usuario"], "ana@exemplo.com");
  contaCfg c = cfg();
  EXPECT_TRUE(c.tokenCifrado.empty());
  // Token and validation time go, but entrou and the user name stay, so the page can offer to sign
  // in again.
  EXPECT_TRUE(c.validado.empty());
  EXPECT_FALSE(c.entrou.empty());
  EXPECT_TRUE(c.saidas.empty()) << "the service already knows";
  EXPECT_EQ(pcEstadoCopia().modo, 3);
  EXPECT_FALSE(std::filesystem::exists(arqUso())) << "the account's counters go";
  EXPECT_NE(log().find("conta: Este aparelho foi tirado da conta do Tavik."), std::string::npos) << log();
}

TEST_F(ContaRotas, AvisoDeRevogadoDeOutraChamadaRevalidaNoFundo) {
  entrar();
  std::string token = *abrirSegredo(cfg().tokenCifrado);
  std::string outro = tokenNovo("ana@exemplo.com", "senha-da-ana", "instalacao-do-outro-01");
  for (auto& a : json::parse(n.cliente().Get("/api/conta/aparelhos", {{"Authorization", "Bearer " + outro}})->body))
    if (!a["este"].get<bool>())
      n.cliente().Delete("/api/conta/aparelhos/" + a["id"].get<std::string>(), {{"Authorization", "Bearer " + outro}});

  // any other call that hears "revogado" starts the check
  auto r = nuvemAPI("GET", "/api/conta/aparelhos", token, std::nullopt, 10s, nullptr);
  ASSERT_FALSE(r);
  const std::string aviso = "conta: este computador não está mais na conta (aviso do serviço)";
  apoio::esperar([&] { return log().find(aviso) != std::string::npos; });
  EXPECT_NE(log().find(aviso), std::string::npos);
  EXPECT_EQ(pcEstadoCopia().modo, 3);
}

TEST_F(ContaRotas, EntradaNovaNaoEDesfeitaPelaRevalidacaoAntiga) {
  entrar();
  // the service answers the revalidation slowly; a new sign-in happens meanwhile
  ASSERT_TRUE(n.falhar({{"caminho", "/api/conta/validar"}, {"atraso", 800}, {"status", 401},
                        {"corpo", R"({"erro":"tirado","revogado":true})"}}));
  std::jthread antiga([] { EXPECT_FALSE(contaRevalidar()); });
  // Waits until the old check has reached the service, so the new sign-in falls between its
  // request and its answer.
  apoio::esperar([&] { return !n.pedidos("/api/conta/validar").empty(); });
  entrar();
  std::string novo = cfg().tokenCifrado;
  // Joining first makes sure the late refusal has been handled; only then does an unchanged token
  // show that it was ignored.
  antiga.join();
  EXPECT_EQ(cfg().tokenCifrado, novo);
  // The folder stays open too: a refusal counts against the token it was asked with, not against
  // the one stored since.
  EXPECT_EQ(pcEstadoCopia().modo, 2);
}

TEST_F(ContaRotas, AparelhosListaETiraComIdConferido) {
  EXPECT_EQ(corpo(pedir("GET", "/conta/aparelhos")), (json{{"erro", "sem conta neste computador"}}));
  entrar();
  std::string outro = tokenNovo("ana@exemplo.com", "senha-da-ana", "instalacao-do-outro-01");
  json l = corpo(pedir("GET", "/conta/aparelhos"));
  ASSERT_EQ(l.size(), 2u) << l;
  std::string id;
  for (auto& a : l)
    if (!a["este"].get<bool>()) id = a["id"];

  auto get = pedir("GET", "/conta/aparelhos?revogar=" + id);
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "use POST\n");
  n.esquecerPedidos();
  // The id becomes part of the service's path, so a slash, plain or encoded as %2f, would point at
  // another route: ../sair would turn a removal into a sign-out.
  for (const char* ruim : {"../sair", "a/b", "a%2fb", "x y"}) {
    auto r = pedir("POST", std::string("/conta/aparelhos?revogar=") + ruim);
    EXPECT_EQ(r.status, 400) << ruim;
  }
  // Lists method and path of the calls under /api/, leaving out other requests the service may
  // have logged.
  auto aoServico = [&] {
    json l = json::array();
    for (auto& p : n.pedidos())
      if (p["caminho"].get<std::string>().starts_with("/api/")) l.push_back(p["metodo"].get<std::string>() + " " + p["caminho"].get<std::string>());
    return l;
  };
  EXPECT_EQ(aoServico(), json::array()) << "a bad id never reaches the service";
  auto tira = pedir("POST", "/conta/aparelhos?revogar=" + id);
  EXPECT_EQ(corpo(tira), (json{{"ok", true}}));
  EXPECT_EQ(aoServico(), json{"DELETE /api/conta/aparelhos/" + id});
  // Removing the same computer twice is an error, not a silent success: the service's 404 comes
  // back inside a 400.
  auto de_novo = pedir("POST", "/conta/aparelhos?revogar=" + id);
  EXPECT_EQ(de_novo.status, 400);
  EXPECT_EQ(corpo(de_novo), (json{{"erro", "Este aparelho não está na conta."}, {"status", 404}}));

  // the removed computer's token now hears "revogado"
  auto v = nuvemAPI("POST", "/api/conta/validar", outro, ojson::object(), 10s, nullptr);
  ASSERT_FALSE(v);
  EXPECT_TRUE(contaSaiuPor(v.error()));
}

TEST_F(ContaRotas, SairSemRedeGuardaNoMaximoDezSaidas) {
  entrar();
  {
    // The block ends before the sign-out request, so contaTrava is free again when the route needs
    // the record.
    std::lock_guard g(contaTrava);
    contaCfg c = contaLer();
    // Fills the queue oldest first, from 10 minutes ago to 1 minute ago. All ten carry the same
    // sealed token as the session still open.
    for (int i = 10; i > 0; --i) c.saidas.push_back({c.servidor, c.tokenCifrado, textoRFC3339(agora - i * 1min, false)});
    ASSERT_TRUE(contaGravar(c));
  }
  int porta = n.porta;
  n.parar();
  auto r = pedir("POST", "/conta/sair");
  ASSERT_EQ(r.status, 200) << r.body;
  json s = corpo(r);
  EXPECT_EQ(s["ok"], true);
  // The folder changed with the sign-out, so the reply carries the secret now in force, which the
  // page needs for its next request.
  EXPECT_EQ(s["k"], segredoAtual());
  contaCfg c = cfg();
  ASSERT_EQ(c.saidas.size(), 10u);
  // The sign-out adds an eleventh entry, timed now, and the front one, from 10 minutes ago, is
  // dropped; the queue then starts at 9 minutes ago.
  EXPECT_EQ(c.saidas.front().em, textoRFC3339(agora - 9min, false)) << "the oldest went";
  EXPECT_EQ(c.saidas.back().em, textoRFC3339(agora, false));
  EXPECT_TRUE(c.tokenCifrado.empty());
  EXPECT_EQ(pcEstadoCopia().modo, 3);
  EXPECT_NE(log().find("conta: saiu sem internet; o serviço fica sabendo quando a internet voltar"), std::string::npos);

  // signed out already: nothing more is queued
  EXPECT_EQ(pedir("POST", "/conta/sair").status, 200);
  EXPECT_EQ(cfg().saidas.size(), 10u);

  // back: the first delivery ends the session, the rest are refused and dropped
  ASSERT_TRUE(n.iniciar({"--porta", std::to_string(porta)}));
  // Each entry leaves the queue whether the service accepts or refuses it; otherwise one dead
  // token would hold the queue for good.
  apoio::esperar([&] { return cfg().saidas.empty(); });
  EXPECT_TRUE(cfg().saidas.empty());
}

TEST_F(ContaRotas, SenhaNovaTrocaOTokenGuardado) {
  entrar();
  std::string antigo = *abrirSegredo(cfg().tokenCifrado);
  // Forgets the entry left by the sign-in, so the comparison below sees what the password change
  // alone handed over.
  resumos.clear();
  auto r = pedir("POST", "/conta/senha", R"({"atual":"senha-da-ana","nova":"outra-senha-1"})");
  ASSERT_EQ(r.status, 200) << r.body;
  std::string novo = *abrirSegredo(cfg().tokenCifrado);
  EXPECT_NE(novo, antigo);
  // Checks that the stored token is one the service accepts, not just a different one.
  EXPECT_TRUE(contaRevalidar());
  EXPECT_EQ(resumos, (std::vector<std::pair<std::string, std::string>>{{conta, "outra-senha-1"}}));
  // The first change took effect, so the password used to sign in no longer counts as the current
  // one.
  auto errada = pedir("POST", "/conta/senha", R"({"atual":"senha-da-ana","nova":"mais-uma-9"})");
  EXPECT_EQ(corpo(errada), (json{{"erro", "A senha atual não confere."}, {"status", 401}}));

  auto esqueci = pedir("POST", "/conta/esqueci", R"({"email":"ana@exemplo.com"})");
  EXPECT_TRUE(corpo(esqueci)["msg"].get<std::string>().starts_with("Se houver uma conta do Tavik"));
  // A forgotten password is asked for by someone who may not be signed in, so the stored token is
  // not sent even though one exists here.
  EXPECT_FALSE(n.pedidos("/api/conta/esqueci").back()["cabecalhos"].contains("Authorization"));
}

TEST_F(ContaRotas, DesligarUsoApagaOsNumerosMesmoSemGravar) {
  entrar();
  ASSERT_TRUE(usoSomar(conta, usoSemanaDe(agora), {{"tela.fin", 1}}));
  EXPECT_EQ(corpo(pedir("POST", "/conta/uso", R"({"on":true})")), (json{{"on", true}}));
  EXPECT_TRUE(std::filesystem::exists(arqUso()));
  // the record cannot be written: a folder stands where the file's new copy would go
  std::filesystem::remove(arqConta());
  // Turns the record's own path into a folder with something inside, which a file cannot replace,
  // so saving fails.
  std::filesystem::create_directories(arqConta() + "/x");
  auto r = pedir("POST", "/conta/uso", R"({"on":false})");
  // The save fails and the route says so, yet the counters are already gone: erasing them does not
  // depend on recording the choice.
  EXPECT_EQ(r.status, 500);
  EXPECT_FALSE(std::filesystem::exists(arqUso()));
  // Frees the path so the next route can write the record again.
  std::filesystem::remove_all(arqConta());

  // Puts one report in the queue, so that finding it empty afterwards shows that switching reports
  // off discards those waiting.
  relatar("tavik", "teste", "um erro", "", "");
  auto rel = pedir("POST", "/conta/relatorios", R"({"on":false})");
  EXPECT_EQ(corpo(rel), (json{{"on", false}}));
  EXPECT_TRUE(cfg().semRelatorios);
  EXPECT_EQ(estado()["relatorios"], false);
  // Held to the end of the test, because the queue is read under this lock.
  std::lock_guard g(relTrava);
  EXPECT_TRUE(relLer().fila.empty());
}

TEST_F(ContaRotas, PerguntaDosDadosDeAntesPedeConfirmacao) {
  auto semPergunta = pedir("POST", "/conta/dados-antigos", R"({"sim":true,"confirmo":true})");
  EXPECT_EQ(semPergunta.status, 400);
  EXPECT_EQ(corpo(semPergunta), (json{{"erro", "não há pergunta sobre os dados deste computador"}}));

  // the clinic's data from before accounts lies in the base folder
  ASSERT_TRUE(gravarJSONTexto(local + "/Tavik/dados.json", apoio::dadosCom(3)));
  json e = entrar();
  EXPECT_EQ(e["abrir"], "pergunta");
  EXPECT_EQ(e["pergunta"], 3);
  json st = estado();
  EXPECT_EQ(st["motivo"], "pergunta");
  EXPECT_EQ(st["pergunta"], 3);

  // Saying yes without confirmo changes nothing: 409 returns the patient count and the account, so
  // the page can show what is about to be assigned to whom.
  auto semConfirmar = pedir("POST", "/conta/dados-antigos", R"({"Sim":true})");
  EXPECT_EQ(semConfirmar.status, 409);
  json c = corpo(semConfirmar);
  EXPECT_EQ(c["confirmar"], true);
  EXPECT_EQ(c["pacientes"], 3);
  EXPECT_TRUE(c["oQue"].is_string());
  EXPECT_EQ(c["contaNome"], "Ana Lima");
  EXPECT_EQ(c["usuario"], "ana@exemplo.com");
  // sim must be a boolean; text is refused, and the question stays open for the confirmed answer
  // below.
  EXPECT_EQ(pedir("POST", "/conta/dados-antigos", R"({"sim":"sim"})").body, "pedido inválido\n");

  auto sim = pedir("POST", "/conta/dados-antigos", R"({"sim":true,"confirmo":true})");
  EXPECT_EQ(corpo(sim), (json{{"ok", true}, {"abrir", "janela"}, {"k", segredoAtual()}}));
  EXPECT_EQ(pcEstadoCopia().modo, 2);
  // The data now lies under the account's own folder, which is the one opened by this answer.
  EXPECT_TRUE(std::filesystem::exists(local + "/Tavik/Contas/" + conta + "/dados.json"));

  // Giving the data back cannot be done with the folder open in this process, so the reply asks
  // for a restart. pcReiniciando then stays set, one more reason for a process per test.
  auto devolver = pedir("POST", "/conta/dados-antigos/devolver");
  EXPECT_EQ(corpo(devolver), (json{{"ok", true}, {"abrir", "reiniciar"}}));
  EXPECT_TRUE(pcReiniciando());
}
