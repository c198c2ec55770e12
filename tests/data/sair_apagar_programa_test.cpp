// Signing out with deletion in the real program, signed in at a real tavik-nuvem: the service
// hears of the sign-out, the account's folders leave the computer, and what could not go at
// once goes at the next start.
#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/apoio/cliente.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/data/apoio_contas.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {
// Runs the real program against a real service process and follows a sign-out with deletion from
// the HTTP request down to the disk. SetUp creates the account and then starts the service; each
// test starts the program with iniciar, signs in with entrar and calls sairApagar. Every request
// carries a session key, and signing out changes it, so the key in the sign-out's answer must be
// used for what follows. A failure can be forced for one run through an environment variable,
// which lets a test leave folders behind and then see what the next start or sign-in does with
// them.
struct SairApagarPrograma : apoio::BaseDeContas {
  apoio::Nuvem n;
  apoio::Tavik t;
  std::string conta;

  void SetUp() override {
    apoio::BaseDeContas::SetUp();
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(conta.empty());
    ASSERT_TRUE(n.iniciar());
    t.local = raiz;
  }

  std::string logDoPrograma() const { return apoio::lerTudo(em("tavik.log")); }

  // The environment is built anew on each call, so a forced failure lasts only for the run that
  // asked for it and a later iniciar() starts without it.
  void iniciar(const std::string& falha = "") {
    std::map<std::string, std::string> a = {{"TAVIK_NUVEM", n.url()}, {"XDG_CONFIG_HOME", raiz + "/config"}};
    if (!falha.empty()) a["TAVIK_TESTE_FALHA"] = falha;
    // a new log, so that the start waited for is this one
    fs::remove(em("tavik.log"));
    ASSERT_TRUE(t.iniciar(a)) << logDoPrograma();
  }

  // An empty segredo means the program's current key as the helper knows it; tests pass the key
  // explicitly once the sign-out has handed out a new one.
  httplib::Result post(const std::string& caminho, const std::string& corpo, const std::string& segredo = "") {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    return c.Post(caminho, {{"X-Tavik", segredo.empty() ? t.segredo() : segredo}}, corpo, "application/json");
  }

  // The fatal assertions here end only this helper, not the test that called it. The last one
  // confirms that the account's folder is named by the id that criarConta returned.
  void entrar(const std::string& segredo = "") {
    auto r = post("/conta/entrar", R"({"usuario":"ana@exemplo.com","senha":"senha-da-ana"})", segredo);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    ASSERT_TRUE(existe("Contas/" + conta));
  }

  // The default body both confirms and accepts losing the only copy. Without a response the result
  // is a null value, and a body that is not JSON gives a discarded value instead of an exception.
  json sairApagar(int status, const std::string& corpo = R"({"confirmo":true,"semCopia":true})") {
    auto r = post("/conta/sair-apagar", corpo);
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, status) << r->body << logDoPrograma();
    return json::parse(r->body, nullptr, false);
  }

  // A record that cannot be parsed becomes a discarded value, for which contains answers false, so
  // it counts as having no token.
  bool temToken() const {
    return json::parse(apoio::lerTudo(em("Conta/conta.json")), nullptr, false).contains("tokenCifrado");
  }

  // Waits until the process has really ended, so that the next iniciar does not remove the log or
  // open the folders while the old run still uses them.
  void parar(const std::string& segredo) {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    auto r = c.Post("/sistema/sair", {{"X-Tavik", segredo}}, "", "text/plain");
    ASSERT_TRUE(r && r->status == 200);
    ASSERT_TRUE(t.esperarFim(20s)) << logDoPrograma();
  }
};
}  // namespace

TEST_F(SairApagarPrograma, SaiDaContaEApagaSuasPastas) {
  iniciar();
  entrar();
  std::string pasta = em("Contas/" + conta);
  apoio::escreverArquivo(pasta + "/Tomografias/p1/a.dcm", "DICM");
  apoio::escreverArquivo(docs + "/Contas/" + conta + "/Cópias de segurança/c.tavik", "cópia");
  // a link inside the account folder to a folder of someone else's
  apoio::escreverArquivo(raiz + "/fora/valioso.txt", "v");
  apoio::escreverArquivo(raiz + "/fora/sub/b.txt", "b");
  fs::create_directory_symlink(raiz + "/fora", pasta + "/atalho");

  // this computer is the only place of the data: refused until the user accepts losing it
  json recusa = sairApagar(409, R"({"confirmo":true})");
  EXPECT_EQ(recusa["codigo"], "so-aqui");
  EXPECT_EQ(recusa["motivo"], "sem-copia");
  EXPECT_TRUE(temToken());
  EXPECT_TRUE(n.pedidos("/api/conta/sair").empty());

  json r = sairApagar(200);
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["resta"], false);
  ASSERT_TRUE(r["k"].is_string());
  EXPECT_EQ(r.size(), 3u) << r;
  // The key returned is the one of the "(sem conta)" folder, which the program is using from now
  // on.
  EXPECT_EQ(r["k"], apoio::lerTudo(em("Contas/(sem conta)/sessao.chave")));

  // symlink_status looks at the path itself, so even a broken link left in its place would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(pasta)));
  EXPECT_FALSE(fs::exists(docs + "/Contas/" + conta));
  EXPECT_TRUE(existe("Contas/(sem conta)"));
  for (const char* fica : {"valioso.txt", "sub/b.txt"}) EXPECT_TRUE(fs::exists(raiz + "/fora/" + fica)) << fica;
  EXPECT_FALSE(existe("Contas/apagar.json"));
  EXPECT_FALSE(temToken());
  auto saidas = n.pedidos("/api/conta/sair");
  ASSERT_EQ(saidas.size(), 1u);
  EXPECT_EQ(saidas[0]["status"], 200);
  EXPECT_NE(logDoPrograma().find("sair e apagar: os dados da conta saíram deste computador"), std::string::npos);

  // The new key is accepted at once, with no restart, and the state reports no open account.
  auto estado = apoio::cliente("127.0.0.1", t.porta).Get("/conta/estado", {{"X-Tavik", r["k"].get<std::string>()}});
  ASSERT_TRUE(estado && estado->status == 200);
  EXPECT_EQ(json::parse(estado->body)["pasta"], "-");
}

TEST_F(SairApagarPrograma, OQueFicouPresoSaiNoProximoInicio) {
  // Every folder deletion fails in this run, as a file held open by another program could cause.
  iniciar("apagarPasta:erro");
  entrar();
  std::string pasta = em("Contas/" + conta);
  apoio::escreverArquivo(pasta + "/Tomografias/p1/a.dcm", "DICM");

  json r = sairApagar(200);
  // The sign-out itself still succeeds with 200; "resta" tells that something remains to be
  // deleted.
  EXPECT_EQ(r["resta"], true);
  EXPECT_TRUE(fs::exists(pasta + "/Tomografias/p1/a.dcm"));
  json lista = json::parse(apoio::lerTudo(em("Contas/apagar.json")), nullptr, false);
  ASSERT_EQ(lista.size(), 1u) << lista;
  EXPECT_EQ(lista[0]["conta"], conta);
  EXPECT_EQ(lista[0]["pastas"], json::array({pasta})) << "the backups' subfolder never existed";
  std::string quando = lista[0]["em"];
  EXPECT_TRUE(quando.ends_with("Z") && lerRFC3339(quando)) << quando;

  parar(r["k"]);
  iniciar();
  // Checked with no wait after the start, so the pending deletion must be finished by the time the
  // program counts as started.
  EXPECT_FALSE(fs::exists(pasta));
  EXPECT_FALSE(existe("Contas/apagar.json"));
}

TEST_F(SairApagarPrograma, EntrarDeNovoGuardaOQueFicou) {
  iniciar("apagarPasta:erro");
  entrar();
  std::string pasta = em("Contas/" + conta);
  apoio::escreverArquivo(pasta + "/dados.json", apoio::dadosCom(2));
  json r = sairApagar(200);
  ASSERT_EQ(r["resta"], true);

  // The old key belongs to the account that was left, so the sign-in goes with the key from the
  // answer.
  entrar(r["k"]);
  // The note must go when the account returns, or a later start would delete the folder that is in
  // use again.
  EXPECT_FALSE(existe("Contas/apagar.json"));
  EXPECT_NE(logDoPrograma().find("sair e apagar: a conta entrou de novo neste computador; a anotação de apagar "
                                 "dela foi descartada"),
            std::string::npos);
  EXPECT_EQ(apoio::lerTudo(pasta + "/dados.json"), apoio::dadosCom(2));
}
