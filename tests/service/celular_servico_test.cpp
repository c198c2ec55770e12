// tavik-nuvem's side of the phone's PIN (the share, the count of wrong PINs, the removal at the
// tenth) and the phone app's files under "/app/".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/base64.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/apoio/rodar.hpp"

using nlohmann::json;

namespace {
// A default Resp means that no HTTP answer came back: status 0 matches no expected code, so the
// comparison in the test fails instead of a null result being read.
struct Resp {
  int status = 0;
  json corpo;
  httplib::Headers cab;
};

// gtest builds a new fixture for each test, so accounts, PINs and wrong counts don't carry over.
// Both authenticators decode to 32 bytes, the length the service accepts; 31 bytes are refused
// further down.
struct CelularServico : testing::Test {
  apoio::Nuvem n;
  std::string token;
  const std::string certo = base64Codificar(std::string(32, 'a'));
  const std::string errado = base64Codificar(std::string(32, 'b'));

  void SetUp() override {
    ASSERT_FALSE(n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana").empty());
    ASSERT_TRUE(n.iniciar());
    // Logging in needs the account created and the service running, so this comes last. An empty
    // token would turn later checks into misleading 401s, so setup stops here.
    token = entrar("celular-instalacao-1");
    ASSERT_FALSE(token.empty());
  }
  // Opens a client of its own per call, which lets the parallel test call it from many threads
  // without sharing a connection. An empty tk leaves out the Authorization header. The body is
  // sent for POST alone, and a method other than GET or DELETE goes out as POST.
  Resp pedir(const std::string& metodo, const std::string& caminho, const std::string& tk,
             const json& corpo = nullptr) {
    auto c = n.cliente();
    httplib::Headers h;
    if (!tk.empty()) h.emplace("Authorization", "Bearer " + tk);
    std::string b = corpo.is_null() ? "" : corpo.dump();
    httplib::Result r = metodo == "GET"      ? c.Get(caminho, h)
                        : metodo == "DELETE" ? c.Delete(caminho, h)
                                             : c.Post(caminho, h, b, "application/json");
    if (!r) return {};
    // With exceptions off, a body that isn't JSON becomes a discarded value, so the test can still
    // check the status.
    return {r->status, json::parse(r->body, nullptr, false), r->headers};
  }
  // The installation id tells phones apart: two different ids give two sessions of the same
  // account, which the tests use as two phones. An answer object without "token" gives an empty
  // string.
  std::string entrar(const std::string& instalacao) {
    return pedir("POST", "/api/conta/entrar", "",
                 {{"usuario", "ana@exemplo.com"}, {"senha", "senha-da-ana"}, {"aparelho", "Celular"},
                  {"versao", "0.1.0"}, {"build", 1}, {"windows", "Android"}, {"instalacao", instalacao}})
        .corpo.value("token", "");
  }
  // A new PIN of the phone behind tk: {"s", "pid"}.
  json novoPin(const std::string& tk, const std::string& auth) {
    auto r = pedir("POST", "/api/celular/pin", tk, {{"auth", auth}});
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
    EXPECT_EQ(r.status, 200) << r.corpo;
    return r.corpo;
  }
  // Sends no session token: the phone is found by its pid alone and proves itself with the
  // authenticator.
  Resp abrir(const std::string& pid, const std::string& auth) {
    return pedir("POST", "/api/celular/pin/abrir", "", {{"pid", pid}, {"auth", auth}});
  }
  // The PIN rows as the store holds them, read by sqlite3: "auth|parte|apagado|pid" a line.
  std::string guardado() {
    // Ordering by pid keeps the text stable between calls. A row with nothing left but its pid
    // reads "|||pid" and a newline.
    return apoio::rodar({"sqlite3", "-readonly", n.dados() + "/nuvem.db",
                         "SELECT auth, parte, COALESCE(apagado, ''), pid FROM celular_pin ORDER BY pid"})
        .texto;
  }
  void relogio(const std::string& agora) {
    auto r = n.cliente().Post("/teste/relogio", json{{"agora", agora}}.dump(), "application/json");
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(r && r->status == 200);
  }
};
}  // namespace

TEST_F(CelularServico, OPinCertoDaAParteEOsErrosSeguidosSaoContados) {
  json p = novoPin(token, certo);
  auto parte = base64Decodificar(p.value("s", ""));
  ASSERT_TRUE(parte);
  EXPECT_EQ(parte->size(), 32u);
  std::string pid = p["pid"];

  for (int i = 1; i <= 3; ++i) {
    auto r = abrir(pid, errado);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.corpo["errado"], true);
    // The count in the answer includes the guess just made, so the first wrong one already reads
    // 1.
    EXPECT_EQ(r.corpo["erros"], i);
  }
  EXPECT_EQ(pedir("GET", "/api/celular/pin/estado", token).corpo,
            json({{"pin", true}, {"pid", pid}, {"erros", 3}}));
  auto r = abrir(pid, certo);
  ASSERT_EQ(r.status, 200) << r.corpo;
  // Compares the whole body: a right PIN returns the same share that was handed out at creation,
  // and nothing else.
  EXPECT_EQ(r.corpo, json({{"s", p["s"]}}));
  // a right PIN starts the count again
  EXPECT_EQ(abrir(pid, errado).corpo["erros"], 1);

  // the store keeps only the authenticator's digest (sqlite3 reads it, apart from our code)
  auto guardado = apoio::rodar({"sqlite3", n.dados() + "/nuvem.db", "SELECT auth FROM celular_pin"});
  ASSERT_EQ(guardado.status, 0);
  // The digest is taken over the 32 raw bytes, not over their base64 text. SHA-256 in hex is 64
  // characters, so substr cuts off the newline that sqlite3 prints.
  EXPECT_EQ(guardado.texto.substr(0, 64), apoio::sha256DoOpenssl(std::string(32, 'a')));
  EXPECT_EQ(guardado.texto.find(certo), std::string::npos);

  // a new PIN replaces the old one: its pid no longer opens
  json p2 = novoPin(token, errado);
  // The second PIN uses the value that was wrong for the first, so the 200 below shows that the
  // authenticator was replaced too. The old pid gives 404, as an unknown one does, not the 410 of
  // a removed phone.
  EXPECT_NE(p2["pid"], pid);
  EXPECT_NE(p2["s"], p["s"]);
  EXPECT_EQ(abrir(pid, certo).status, 404);
  EXPECT_EQ(abrir(p2["pid"], errado).status, 200);
}

TEST_F(CelularServico, PedidosRuinsSaoRecusados) {
  // Creating a PIN and reading its state need a session, unlike opening one.
  EXPECT_EQ(pedir("POST", "/api/celular/pin", "", {{"auth", certo}}).status, 401);
  EXPECT_EQ(pedir("GET", "/api/celular/pin/estado", "").status, 401);
  // In turn: one byte short, not base64, "auth" missing, and a body that isn't an object. The
  // token is valid, so the 400 comes from the body.
  for (const json& ruim : {json{{"auth", base64Codificar(std::string(31, 'a'))}}, json{{"auth", "!!"}},
                           json{{"outro", certo}}, json::array()})
    EXPECT_EQ(pedir("POST", "/api/celular/pin", token, ruim).status, 400) << ruim;
  // None of the refused bodies left a PIN behind; without one the state carries no "pid".
  EXPECT_EQ(pedir("GET", "/api/celular/pin/estado", token).corpo, json({{"pin", false}, {"erros", 0}}));
  // An empty pid is a malformed request (400), while a well-formed but unknown one is 404.
  EXPECT_EQ(abrir("", certo).status, 400);
  EXPECT_EQ(abrir("nao-existe", certo).status, 404);
}

TEST_F(CelularServico, ODecimoErradoTiraOCelularDaContaMesmoComPalpitesEmParalelo) {
  std::string outro = entrar("celular-instalacao-2");
  json p = novoPin(token, certo);
  std::string pid = p["pid"];
  json q = novoPin(outro, certo);

  // twenty wrong guesses at once: nine are counted, none passes the tenth
  std::vector<Resp> r(20);
  {
    // jthread joins when destroyed, so the closing brace waits for all twenty answers before r is
    // read. The vector already has its full size and each thread writes its own slot, so no lock
    // is needed; i is captured by value because the loop changes it.
    std::vector<std::jthread> t;
    for (size_t i = 0; i < r.size(); ++i) t.emplace_back([&, i] { r[i] = abrir(pid, errado); });
  }
  int contados = 0, apagados = 0;
  std::set<int> vistos;
  for (auto& x : r) {
    if (x.status == 401) {
      ++contados;
      vistos.insert(x.corpo["erros"].get<int>());
    }
    if (x.status == 410) ++apagados;
  }
  EXPECT_EQ(contados, 9);
  // The tenth wrong guess is itself answered 410, and so are the ten after it: 20 - 9 = 11.
  EXPECT_EQ(apagados, 11);
  // Nine distinct counts show that no two parallel guesses read and stored the same number.
  EXPECT_EQ(vistos, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

  // the right PIN no longer opens, the phone's session ended and it left "Aparelhos"
  auto depois = abrir(pid, certo);
  EXPECT_EQ(depois.status, 410);
  // "pins" tells this removal from "tirado", the reason given when another phone removes it.
  EXPECT_EQ(depois.corpo["motivo"], "pins");
  EXPECT_EQ(pedir("GET", "/api/conta/aparelhos", token).status, 401);
  json lista = pedir("GET", "/api/conta/aparelhos", outro).corpo;
  ASSERT_EQ(lista.size(), 1u) << lista;
  EXPECT_EQ(lista[0]["este"], true);
  // the other phone of the account is untouched; the removed one keeps no share
  EXPECT_EQ(abrir(q["pid"], certo).status, 200);
  EXPECT_EQ(guardado().find(p["s"].get<std::string>()), std::string::npos);
  EXPECT_NE(guardado().find(q["s"].get<std::string>()), std::string::npos);
}

TEST_F(CelularServico, UmCelularTiradoEmAparelhosRecebe410) {
  std::string outro = entrar("celular-instalacao-2");
  json p = novoPin(token, certo);
  json lista = pedir("GET", "/api/conta/aparelhos", outro).corpo;
  std::string id;
  // Seen from the second phone, the entry whose "este" is false is the first phone, the one to
  // remove.
  for (auto& a : lista)
    if (!a["este"].get<bool>()) id = a["id"];
  ASSERT_FALSE(id.empty()) << lista;
  ASSERT_EQ(pedir("DELETE", "/api/conta/aparelhos/" + id, outro).status, 200);
  auto r = abrir(p["pid"], certo);
  EXPECT_EQ(r.status, 410);
  EXPECT_EQ(r.corpo["motivo"], "tirado");
  EXPECT_EQ(pedir("GET", "/api/conta/aparelhos", token).status, 401);
  // the share and the authenticator of the phone that left are gone at once
  EXPECT_EQ(guardado(), "|||" + p["pid"].get<std::string>() + "\n");
  // a month later its row goes too
  relogio("2099-01-01T00:00:00Z");
  // While the row stays, the service can answer 410 with a reason; once it is gone the pid is
  // simply unknown.
  EXPECT_EQ(abrir(p["pid"], certo).status, 404);
  EXPECT_EQ(guardado(), "");
}

namespace {
// Creates the parent folders first, since ofstream doesn't. Binary mode keeps the bytes as given.
void escrever(const std::string& arq, const std::string& texto) {
  std::filesystem::create_directories(std::filesystem::path(arq).parent_path());
  std::ofstream(arq, std::ios::binary) << texto;
}
}  // namespace

TEST(CelularApp, ServeAPastaDoAplicativoComAPoliticaDaPagina) {
  // started as the README shows, the service serves the phone app of its own build
  apoio::Nuvem daCompilacao;
  ASSERT_TRUE(daCompilacao.iniciar());
  auto propria = daCompilacao.cliente().Get("/app/");
  ASSERT_TRUE(propria);
  EXPECT_EQ(propria->status, 200);
  EXPECT_NE(propria->body.find("tavik-celular"), std::string::npos);
  daCompilacao.parar();
  apoio::Nuvem semApp;
  // An empty --app turns the phone app off.
  ASSERT_TRUE(semApp.iniciar({"--app", ""}));
  EXPECT_EQ(semApp.cliente().Get("/app/")->status, 404);
  semApp.parar();

  std::string app = apoio::pastaTemporaria("app-celular") + "/app";
  escrever(app + "/index.html", "<!doctype html><meta name=\"tavik-celular\" content=\"1\"><script>1</script>");
  // The first line is a single hash and must reach the policy. The second adds 'unsafe-inline'
  // after a hash and must be dropped whole.
  escrever(app + "/scripts.csp", "'sha256-abc='\n'sha256-x' 'unsafe-inline'\n");
  escrever(app + "/sw.js", "self.addEventListener('fetch', () => {});");
  escrever(app + "/bibliotecas/x-1.0.0/x.js", "var x = 1;");
  // Lands beside the app folder, not in it, as bait for the path checks below. The earlier writes
  // have created app, which the ".." needs to resolve.
  escrever(app + "/../segredo.txt", "segredo");

  apoio::Nuvem n;
  ASSERT_TRUE(n.iniciar({"--app", app}));
  auto c = n.cliente();
  auto raiz = c.Get("/app");
  ASSERT_TRUE(raiz);
  // The client doesn't follow redirects by default, so the 301 itself is seen. Without the final
  // slash, a relative "sw.js" in the page would resolve to "/sw.js".
  EXPECT_EQ(raiz->status, 301);
  EXPECT_EQ(raiz->get_header_value("Location"), "/app/");

  auto pagina = c.Get("/app/");
  ASSERT_TRUE(pagina);
  EXPECT_EQ(pagina->status, 200);
  EXPECT_NE(pagina->body.find("tavik-celular"), std::string::npos);
  EXPECT_EQ(pagina->get_header_value("Content-Type"), "text/html; charset=utf-8");
  std::string csp = pagina->get_header_value("Content-Security-Policy");
  // The three sources must be adjacent, so anything let through from the second line of
  // scripts.csp would break the match.
  EXPECT_NE(csp.find("script-src 'self' 'sha256-abc=' 'wasm-unsafe-eval'"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("unsafe-inline' 'wasm"), std::string::npos) << "a line that is no single hash is dropped";
  EXPECT_NE(csp.find("connect-src 'self';"), std::string::npos) << csp;
  EXPECT_EQ(pagina->get_header_value("Cache-Control"), "no-cache");

  auto sw = c.Get("/app/sw.js");
  ASSERT_TRUE(sw);
  EXPECT_EQ(sw->status, 200);
  EXPECT_EQ(sw->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  auto lib = c.Get("/app/bibliotecas/x-1.0.0/x.js");
  ASSERT_TRUE(lib);
  EXPECT_EQ(lib->status, 200);
  // 31536000 seconds are 365 days. The library's path carries its version, so a long cache fits
  // here, while the page has to be revalidated.
  EXPECT_EQ(lib->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");

  // Plain and percent-encoded parent segments, a folder, a dot name, a missing file and an empty
  // segment.
  for (std::string fora : {"/app/../segredo.txt", "/app/%2e%2e/segredo.txt", "/app/bibliotecas/", "/app/.csp",
                           "/app/nada.js", "/app/bibliotecas//x.js"}) {
    auto r = c.Get(fora);
    ASSERT_TRUE(r) << fora;
    // the router sends a path with dot segments to its clean form; the folder's name check refuses the rest
    EXPECT_TRUE(r->status == 404 || r->status == 301) << fora << " " << r->status;
    if (r->status == 301) EXPECT_FALSE(r->get_header_value("Location").starts_with("/app/..")) << fora;
    // The bait file holds just this word, so finding it in a body would mean the file was served.
    EXPECT_EQ(r->body.find("segredo"), std::string::npos) << fora;
  }
}
