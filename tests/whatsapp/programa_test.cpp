// End to end: the real program signed in at the real tavik-nuvem, sending through the Meta
// stand-in; the settings routes, the sold edition's switch, a PDF sent and a chat opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "base/base64.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/whatsapp/apoio_meta.hpp"

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
// Used both to start the test's Meta and to connect in conectar(), so the two must agree. The leak
// checks search for this whole text, while the state route may show its last four characters.
const std::string tokenMeta = "EAAGsegredo-da-clinica-4321";

// Base fixture of this file. The cloud service and its account live for a whole suite, while Meta,
// the data folder and the program belong to one test. The derived fixtures inherit SetUpTestSuite
// too, so googletest builds a new cloud for each of their suites in these same static members.
struct Programa : testing::Test {
  apoio::Variaveis ambiente;
  static inline apoio::Nuvem* nuvem = nullptr;
  static inline apoio::Meta* meta = nullptr;
  static inline std::string conta;
  static void SetUpTestSuite() {
    nuvem = new apoio::Nuvem;
    // The account is made before the service starts. The id returned here is what sign-in must
    // answer, and it also names the data folder that pasta() looks into.
    conta = nuvem->criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(conta.empty());
    ASSERT_TRUE(nuvem->iniciar());
  }
  static void TearDownTestSuite() {
    delete meta;
    delete nuvem;
    // SetUp deletes meta before making a new one. A null pointer makes that delete harmless for
    // the first test of the next suite, which reuses these statics.
    meta = nullptr;
    nuvem = nullptr;
  }

  // googletest builds a new fixture object for each test, so a test starts with no program
  // running. A test that restarts the program keeps using this object, and with it the same
  // folder.
  apoio::Tavik t;
  std::string bin;  // stand-ins of the desktop's programs, first on the PATH

  void SetUp() override {
    ASSERT_TRUE(nuvem);
    // Meta of this test alone: its templates are the ones this test made
    delete meta;
    meta = new apoio::Meta;
    // These values come back in later checks: 555 in the subscriptions path, 777 as the account
    // found by the prepare route, and the number as a segment of the messages and media paths.
    ASSERT_TRUE(meta->iniciar(tokenMeta, {"--app", "555", "--segredo", "s3gredo-do-app", "--waba", "777", "--numero",
                                          "5511987654321"}));
    t.local = apoio::pastaTemporaria("tavik");
    bin = t.local + "/bin";
    fs::create_directories(bin);
    std::string s = bin + "/xdg-open";
    // The script takes the place of the desktop's opener and appends its arguments, one per line,
    // to a file named after itself: bin/xdg-open.txt. As it appends, a test that looks at a second
    // opening has to remove that file first.
    std::ofstream(s) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$0.txt\"\n";
    // Without the execute bit the shell's search along the PATH would pass over this script and go
    // on to the machine's own xdg-open.
    fs::permissions(s, fs::perms::owner_all);
    fs::create_directories(t.local + "/config");
    // Points the documents folder into the temporary folder. The saved PDFs are expected under it,
    // and the real documents of whoever runs the tests stay untouched.
    std::ofstream(t.local + "/config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << t.local << "/Documentos\"\n";
  }
  // Starts the program against this test's servers. The fixed variables are assigned after the
  // caller's, so they win on a clash: extra can add a fault point, a clock or an edition, but it
  // can't change the addresses or the folders.
  void iniciar(std::map<std::string, std::string> extra = {}) {
    extra["TAVIK_NUVEM"] = nuvem->url();
    extra["XDG_CONFIG_HOME"] = t.local + "/config";
    extra["HOME"] = t.local;
    extra["TAVIK_GRAPH_URL"] = meta->url() + "/v23.0";
    extra["TAVIK_CA_EXTRA"] = meta->ca();
    // The test's own bin goes first, so xdg-open resolves to the recording script, while the rest
    // of the PATH still supplies the ordinary tools.
    extra["PATH"] = bin + ":" + std::getenv("PATH");
    ASSERT_TRUE(t.iniciar(extra)) << t.log();
  }
  // Signs in and waits for the account's folder to be open.
  void entrar() {
    // The answer to the sign-in can come before the account's folder is open, hence the wait on
    // the log afterwards. Tests write whatsapp.json into that folder by hand, so they call this
    // first.
    json e = post("/conta/entrar", R"({"usuario":"ana@exemplo.com","senha":"senha-da-ana"})");
    ASSERT_EQ(e["conta"], conta) << e;
    ASSERT_TRUE(apoio::esperar([&] { return t.log().find("contas: pasta de dados da conta aberta") != std::string::npos; },
                               20s));
  }
  // The path is built from the account id given by the service, so it is valid once SetUpTestSuite
  // has run. The folder itself appears with the sign-in.
  std::string pasta() const { return t.base() + "/Contas/" + conta; }
  std::string arquivo() const { return pasta() + "/whatsapp.json"; }

  // Makes a new client at each call, with the port and the secret as they are at that moment. That
  // is why the same helper still works after the program was stopped and started again.
  httplib::Client cliente() const {
    httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
    c.set_default_headers({{"X-Tavik", t.segredo()}});
    return c;
  }
  // Sends a body and checks the status, 200 unless told otherwise. Its checks are non-fatal:
  // without an answer it returns null, and a body that isn't JSON becomes nlohmann's discarded
  // value instead of an exception.
  json post(const std::string& caminho, const std::string& corpo, int status = 200,
            const std::string& tipo = "application/json") {
    auto r = cliente().Post(caminho, corpo, tipo);
    EXPECT_TRUE(r) << caminho;
    if (!r) return nullptr;
    EXPECT_EQ(r->status, status) << caminho << " " << r->body;
    return json::parse(r->body, nullptr, false);
  }
  json get(const std::string& caminho) {
    auto r = cliente().Get(caminho);
    EXPECT_TRUE(r && r->status == 200) << caminho;
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  json estado() {
    auto r = cliente().Get("/whatsapp/estado");
    EXPECT_TRUE(r && r->status == 200);
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  // Reads the file again at each call, so it shows both what the program has just saved and what
  // the test wrote by hand.
  json lido() const { return json::parse(apoio::lerTudo(arquivo()), nullptr, false); }
  // grep finds the text nowhere under the folder
  static bool emLugarNenhum(const std::string& texto, const std::string& onde) {
    // grep exits with 0 on a match, 1 on no match and 2 on an error. Asking for exactly 1 means a
    // folder that is missing or can't be read fails the check instead of passing as free of the
    // text.
    return apoio::rodar({"grep", "-r", "-F", "-l", texto, onde}).status == 1;
  }
  // Connects the clinic's own number, typed with its punctuation; the file must then hold the 13
  // digits alone. It needs a started program and a signed-in account, and in the sold edition also
  // the account's release.
  void conectar() {
    json c = post("/whatsapp/config", json{{"phoneId", "+55 (11) 98765-4321"}, {"token", tokenMeta}}.dump());
    ASSERT_EQ(c, (json{{"ok", true}, {"api", true}}));
  }
};
}  // namespace

TEST_F(Programa, ConfigGuardaSoDigitosETokenSelado) {
  iniciar();
  entrar();
  conectar();
  json j = lido();
  EXPECT_EQ(j["phoneId"], "5511987654321");
  // The sealed token sits under a name of its own, with a prefix that tells it from clear text.
  // The next line makes sure the clear field isn't kept beside it.
  EXPECT_TRUE(j["tokenCif"].get<std::string>().starts_with("dpapi:"));
  EXPECT_FALSE(j.contains("token"));
  EXPECT_TRUE(emLugarNenhum(tokenMeta, pasta()));
  // The log lies in the base folder, outside the account's folder, so the search above doesn't
  // cover it.
  EXPECT_TRUE(emLugarNenhum(tokenMeta, t.base() + "/tavik.log"));

  json e = estado();
  EXPECT_EQ(e["api"], true);
  EXPECT_EQ(e["apiPronto"], true);
  EXPECT_EQ(e["tokenFim"], "4321");
  EXPECT_EQ(e["phoneId"], "5511987654321");
  EXPECT_EQ(e["idioma"], "pt_BR");
  EXPECT_EQ(e["versao"], "v23.0");
  EXPECT_EQ(e["conta"], true);
  EXPECT_EQ(e["liberado"], true) << "a development build offers it";
  EXPECT_EQ(e["recebendo"], false);
  EXPECT_EQ(e["erroReceber"], "");
  // These three are null, not empty, as long as there is nothing to report. The test of the failed
  // save waits for avisos to turn from null into an array.
  EXPECT_TRUE(e["ultimoAviso"].is_null() && e["alarmeIA"].is_null() && e["avisos"].is_null());
  EXPECT_EQ(e["central"], false);
  EXPECT_EQ(e["tokenIlegivel"], false);
  // Searches the whole answer as text, so a token that slipped into a field not checked above
  // would be found as well.
  EXPECT_EQ(e.dump().find(tokenMeta), std::string::npos);

  // versions: only "v", one or two digits, a point and one digit
  for (auto [v, esperado] : std::vector<std::pair<std::string, std::string>>{
           {"v21.0", "v21.0"}, {"22.0", "v21.0"}, {"v21.00", "v21.0"}, {"v123.0", "v21.0"}, {"v9.1", "v9.1"}}) {
    // The order of the cases matters. The first stores v21.0, and the three refused ones must
    // leave it there: 22.0 lacks the v, v21.00 has two digits after the point, v123.0 has three
    // before it. The last, v9.1, shows that a valid one still replaces it.
    post("/whatsapp/config", json{{"phoneId", "5511987654321"}, {"token", ""}, {"versao", v}}.dump());
    EXPECT_EQ(lido()["versao"], esperado) << v;
  }
  EXPECT_EQ(estado()["tokenFim"], "4321") << "an empty token keeps the stored one";

  // a file made by hand with a clear token is sealed at the next read
  std::ofstream(arquivo()) << R"({"phoneId": "5511987654321", "token": "EAAGfeito-a-mao-9876"})";
  // This request is the read that seals the token, so it has to come before the look at the file.
  EXPECT_EQ(estado()["tokenFim"], "9876");
  EXPECT_FALSE(lido().contains("token"));
  EXPECT_TRUE(emLugarNenhum("EAAGfeito-a-mao", pasta()));

  auto r = cliente().Get("/whatsapp/config");
  ASSERT_TRUE(r);
  // A GET is answered in plain text, not JSON, so the raw client is used here in place of the
  // helpers.
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->body, "use POST\n");
  // The phone number must be a JSON string; a number is refused. The next check sends a string of
  // 70,000 digits and expects the same sentence.
  EXPECT_EQ(post("/whatsapp/config", "{\"phoneId\": 55}", 400), (json{{"erro", "configuração inválida"}}));
  EXPECT_EQ(post("/whatsapp/config", "{\"phoneId\": \"" + std::string(70000, '1') + "\"}", 400)["erro"],
            "configuração inválida");
  // The four routes must answer 410 to both POST and GET, so a page that still calls them gets a
  // clear message whichever method it uses.
  for (const char* qr : {"/whatsapp/qr", "/whatsapp/qr/conectar", "/whatsapp/qr/sair", "/whatsapp/modo"}) {
    EXPECT_EQ(post(qr, "{}", 410)["erro"], "A conexão pelo QR code saiu do Tavik. Atualize o Tavik neste computador.");
    auto g = cliente().Get(qr);
    EXPECT_TRUE(g && g->status == 410) << qr;
  }
}

// A failed save must be all or nothing: the caller gets a 500 with the reason, and the old file
// survives byte for byte.
TEST_F(Programa, GravacaoQueFalhaDeixaOArquivoComoEstava) {
  // The fault is written as a point and an action. Here "erro" makes the save of the settings
  // fail; other tests use "morrer", which ends the process at the point named.
  iniciar({{"TAVIK_TESTE_FALHA", "whatsapp-config:erro"}});
  entrar();
  // The temporary stream closes at the semicolon, so the text is on disk before the request goes
  // out. The layout is fixed by hand because the comparison below is on bytes: even a rewrite with
  // equal values would show.
  std::ofstream(arquivo()) << "{\n  \"phoneId\": \"5511987654321\",\n  \"modelo\": \"antigo\"\n}\n";
  std::string antes = apoio::lerTudo(arquivo());
  json r = post("/whatsapp/config", json{{"phoneId", "5511987654321"}, {"token", tokenMeta}, {"modelo", "novo"}}.dump(),
                500);
  EXPECT_EQ(r["erro"], "falha de teste ao gravar whatsapp.json");
  EXPECT_EQ(apoio::lerTudo(arquivo()), antes);
  // Searches the whole base folder, not just the account's, so the log and a half-written copy
  // left beside the file are covered too.
  EXPECT_TRUE(emLugarNenhum(tokenMeta, t.base()));
}

TEST_F(Programa, DesligarTiraTokenEGanchoEAvisaOServico) {
  iniciar();
  entrar();
  conectar();
  // The hook's fields are put in by hand instead of going through the prepare route. ganchoSrv
  // carries the running service's own address, so the removal has somewhere to go.
  json j = lido();
  j["gancho"] = "/api/whatsapp/webhook/abc";
  j["ganchoSrv"] = nuvem->url();
  j["desde"] = 42;
  j["appId"] = "777";
  std::ofstream(arquivo()) << j.dump(2);
  // Clears the service's record of requests, so the DELETE found below can't come from an earlier
  // step.
  nuvem->esquecerPedidos();

  // An empty number with "-" as the token means disconnect. That differs from an empty token,
  // which keeps the stored one.
  json r = post("/whatsapp/config", R"({"phoneId": "", "token": "-"})");
  EXPECT_EQ(r, (json{{"ok", true}, {"api", false}}));
  json d = lido();
  for (const char* k : {"tokenCif", "gancho", "ganchoSrv", "desde"}) EXPECT_FALSE(d.contains(k)) << k << d;
  EXPECT_EQ(d["appId"], "777") << "the rest stays";
  EXPECT_EQ(d["phoneId"], "");
  json pedidos;
  // The program answers the page without the service's reply being certain yet, so the request is
  // polled for. An entry whose status is still 0 doesn't count; the wait ends at a finished one.
  ASSERT_TRUE(apoio::esperar(
      [&] {
        pedidos = nuvem->pedidos("/api/whatsapp/gancho");
        return !pedidos.empty() && pedidos.back()["status"] != 0;
      },
      20s));
  EXPECT_EQ(pedidos.back()["metodo"], "DELETE");
  EXPECT_EQ(pedidos.back()["status"], 200);
  EXPECT_TRUE(pedidos.back()["cabecalhos"]["Authorization"].get<std::string>().starts_with("Bearer "));
  EXPECT_EQ(estado()["api"], false);

  // the shared number: connecting the own number is refused, switching it off is not
  d["central"] = true;
  std::ofstream(arquivo()) << d.dump(2);
  // The 409 comes from the central flag just written into the file. The check after it makes sure
  // that the refused token wasn't stored on the way.
  EXPECT_EQ(post("/whatsapp/config", json{{"phoneId", "5511987654321"}, {"token", tokenMeta}}.dump(), 409)["erro"],
            "Este Tavik usa o WhatsApp do Tavik. Desligue-o antes de conectar o WhatsApp da própria clínica.");
  EXPECT_FALSE(lido().contains("tokenCif"));
  // The helper expects 200 by default, so this call is itself the check that disconnecting works
  // while the shared number is on.
  post("/whatsapp/config", R"({"phoneId": "", "token": "-"})");
}

// The sold edition may connect a number once the service says the account is released. The test
// goes from refused, through an answer kept from before, to released after a restart.
TEST_F(Programa, EdicaoVendidaPerguntaAoServico) {
  iniciar({{"TAVIK_EDICAO_TESTE", "venda"}});
  entrar();
  json r = post("/whatsapp/config", json{{"phoneId", "5511987654321"}, {"token", tokenMeta}}.dump(), 403);
  EXPECT_EQ(r["erro"], "O WhatsApp integrado chega numa próxima versão do Tavik. Por enquanto, o Tavik abre a conversa "
                       "com a mensagem pronta.");
  // A refusal must come before any write: this account never had a settings file, and none may
  // appear.
  EXPECT_FALSE(fs::exists(arquivo()));
  EXPECT_EQ(estado()["liberado"], false);
  // disconnecting asks nobody
  post("/whatsapp/config", R"({"phoneId": "", "token": "-"})");

  // the administrator lets the account in; the answer stays cached for the hour, so only a new start
  // of the program asks again
  auto s = apoio::rodar({TAVIK_NUVEM_BIN, "whatsapp", "liberar", "--conta", "ana@exemplo.com", "--dados", nuvem->dados()});
  ASSERT_EQ(s.status, 0);
  // The question goes to the same path as the hook. The count must be at least 1, which proves the
  // service was asked, and it must stay equal after the next state request, which proves that one
  // was answered from memory.
  size_t perguntas = nuvem->pedidos("/api/whatsapp/gancho").size();
  EXPECT_GE(perguntas, 1u);
  EXPECT_EQ(estado()["liberado"], false);
  EXPECT_EQ(nuvem->pedidos("/api/whatsapp/gancho").size(), perguntas);
  auto sair = cliente().Post("/sistema/sair", "", "text/plain");
  ASSERT_TRUE(sair && sair->status == 200);
  // The next start uses the same folder, so the first process has to be gone before it.
  ASSERT_TRUE(t.esperarFim(60s));
  iniciar({{"TAVIK_EDICAO_TESTE", "venda"}});
  // The log goes on across starts, so the first run's line is still there. When find and rfind
  // give different places, the line exists twice and the second start has been logged.
  ASSERT_TRUE(apoio::esperar(
      [&] {
        std::string l = t.log();
        return l.find("Tavik iniciado em") != l.rfind("Tavik iniciado em");
      },
      20s))
      << "the second start";
  // Nobody signs in again after the restart: the session of the first run has to be picked up for
  // this answer to be true.
  EXPECT_EQ(estado()["liberado"], true);
  conectar();
  // The cloud outlives this test, so the release is taken back for the others of the suite. This
  // command names the account by its id, while the release above used the e-mail address.
  s = apoio::rodar({TAVIK_NUVEM_BIN, "whatsapp", "recusar", "--conta", conta, "--dados", nuvem->dados()});
  ASSERT_EQ(s.status, 0);
}

TEST_F(Programa, PdfEnviadoPeloNumeroDaClinica) {
  iniciar();
  entrar();
  std::vector<std::pair<std::string, std::string>> q = {
      {"para", "+55 (11) 98765-4321"}, {"arquivo", "Orçamento.pdf"}, {"nome", "Ana"}, {"descricao", "o orçamento"}};
  // Builds the query from q at each call. The lambda holds q by reference, so replacing q further
  // down changes what the same lambda sends.
  auto enviar = [&](const std::string& corpo, int status) {
    std::string consulta;
    for (const auto& [k, v] : q) consulta += (consulta.empty() ? "" : "&") + k + "=" + codificarURL(v);
    auto r = cliente().Post("/whatsapp/enviar?" + consulta, corpo, "application/pdf");
    EXPECT_TRUE(r);
    if (!r) return json();
    EXPECT_EQ(r->status, status) << r->body;
    return json::parse(r->body, nullptr, false);
  };
  std::string pdf = apoio::pdfDeTeste(5 * 1024);
  // Sent before conectar(), to show that a missing setup is reported even when the PDF is good.
  EXPECT_EQ(enviar(pdf, 400)["erro"], "O envio automático não está configurado (Configurações → WhatsApp).");
  conectar();
  // A body of 99 bytes is treated like no PDF at all, although it isn't empty.
  EXPECT_EQ(enviar(std::string(99, 'x'), 400)["erro"], "PDF vazio.");
  json r = enviar(pdf, 200);
  EXPECT_EQ(r["ok"], true);
  std::string id = r["id"];
  ASSERT_TRUE(id.starts_with("wamid.")) << r;
  // The upload is a multipart body with binary in it, so the record keeps it in base64. The PDF is
  // searched for inside the decoded body because the form's headers surround it.
  json up = meta->pedidos("/v23.0/5511987654321/media");
  ASSERT_FALSE(up.empty());
  auto corpo = base64Decodificar(up.back()["corpo64"].get<std::string>());
  ASSERT_TRUE(corpo);
  EXPECT_NE(corpo->find(pdf), std::string::npos);
  // The name sent to Meta loses its accent and cedilla, while the clinic's own record below keeps
  // the name as it was given.
  EXPECT_NE(corpo->find("filename=\"Orcamento.pdf\""), std::string::npos);

  // Read straight after the answer, without waiting: the record of the sent document must be on
  // disk by the time the page is told of the success.
  json dados = json::parse(apoio::lerTudo(pasta() + "/dados.json"));
  json reg = dados["dados"]["wa"][id];
  EXPECT_EQ(reg["dir"], "out");
  EXPECT_EQ(reg["st"], "enviada");
  EXPECT_EQ(reg["doc"], "Orçamento.pdf");
  EXPECT_EQ(reg["tel"], "5511987654321");

  // Meta's refusal reaches the page as its sentence, with 502
  ASSERT_TRUE(meta->falhar({{"caminho", "/v23.0/5511987654321/messages"}, {"status", 400}, {"vezes", 1},
                            {"corpo", R"({"error":{"message":"x","code":131047}})"}}));
  // The failure set up above holds for one request to the messages path. Meta's code 131047 must
  // reach the page as a sentence about the patient, not as the raw message "x".
  EXPECT_TRUE(enviar(pdf, 502)["erro"].get<std::string>().starts_with("O paciente não conversou com você"));

  // the shared number takes only its own documents
  json c = lido();
  // Switches to the shared number by editing the file: the own token goes and the central flag
  // comes. The program picks this up without a restart.
  c.erase("tokenCif");
  c["central"] = true;
  std::ofstream(arquivo()) << c.dump(2);
  q = {{"para", "5511987654321"}, {"tipo", "doc"}, {"doc", "receita"}};
  EXPECT_EQ(enviar(pdf, 400)["erro"], "Pelo WhatsApp do Tavik saem só orçamento, termo de consentimento e pedido de "
                                      "exame. Receita, atestado e declaração vão pelo WhatsApp da clínica: use Abrir no "
                                      "WhatsApp.");
}

TEST_F(Programa, AbrirSalvaOArquivoEAbreAConversa) {
  iniciar();
  entrar();
  auto abrir = [&](const std::string& consulta, const std::string& corpo) {
    auto r = cliente().Post("/whatsapp/abrir?" + consulta, corpo, "application/pdf");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "");
    return r ? json::parse(r->body, nullptr, false) : json();
  };
  std::string pdf = apoio::pdfDeTeste(2048);
  // Decoded, the file name is "../../Receita: Ana". The folder steps and the colon must go and the
  // extension be added, which gives "Receita Ana.pdf". The text holds a real plus sign, sent as
  // %2B since a bare + in a query can be read as a space.
  json r = abrir("para=%2B55%20(11)%2098765-4321&arquivo=..%2F..%2FReceita%3A%20Ana&texto=Ol%C3%A1%20Ana%2B1", pdf);
  // beside the local backups, in the account's subfolder of the documents folder
  std::string salvo = r["arquivo"];
  ASSERT_TRUE(salvo.starts_with(t.local + "/Documentos/Tavik/")) << r;
  ASSERT_TRUE(salvo.ends_with("/Enviados pelo WhatsApp/Receita Ana.pdf")) << r;
  std::string pastaEnv = fs::path(salvo).parent_path().string();
  EXPECT_EQ(r, (json{{"ok", true}, {"modo", "web"}, {"arquivo", salvo}, {"copiado", false}}));
  EXPECT_EQ(apoio::lerTudo(pastaEnv + "/Receita Ana.pdf"), pdf);
  struct stat st{};
  ASSERT_EQ(::stat((pastaEnv + "/Receita Ana.pdf").c_str(), &st), 0);
  // The documents are about patients, so the file is for its owner alone, 0600, and so is the
  // folder, 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(pastaEnv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string aberto;
  // The opener runs as a process of its own and may write after the answer has arrived, so its
  // file is polled until it has content.
  ASSERT_TRUE(apoio::esperar([&] { return !(aberto = apoio::lerTudo(bin + "/xdg-open.txt")).empty(); }, 10s));
  // Comparing the whole content shows more than the address: there was one opening, with one
  // argument, and the plus sign was still encoded.
  EXPECT_EQ(aberto, "https://web.whatsapp.com/send?phone=5511987654321&text=Ol%C3%A1%20Ana%2B1\n");

  // no file: nothing saved; no digits: no phone
  fs::remove(bin + "/xdg-open.txt");
  r = abrir("para=sem&arquivo=x.pdf&texto=a%20b", "");
  EXPECT_EQ(r, (json{{"ok", true}, {"modo", "web"}, {"arquivo", ""}, {"copiado", false}}));
  EXPECT_FALSE(fs::exists(pastaEnv + "/x.pdf"));
  ASSERT_TRUE(apoio::esperar([&] { return !(aberto = apoio::lerTudo(bin + "/xdg-open.txt")).empty(); }, 10s));
  // With no digits in "para", the phone parameter is left out altogether instead of being sent
  // empty. The text starts the query in its place.
  EXPECT_EQ(aberto, "https://web.whatsapp.com/send?text=a%20b\n");

  auto pasta = cliente().Post("/whatsapp/pasta", "", "text/plain");
  ASSERT_TRUE(pasta);
  EXPECT_EQ(pasta->body, "ok\n");
}

TEST_F(Programa, PrepararLigaONumeroNaMetaENoServico) {
  iniciar();
  entrar();
  conectar();
  // the number check refused: one step, nothing saved
  ASSERT_TRUE(meta->falhar({{"caminho", "/v23.0/5511987654321"}, {"metodo", "GET"}, {"status", 400}, {"vezes", 1},
                            {"corpo", R"({"error":{"message":"Unsupported get request","code":100}})"}}));
  // The app id is typed with dashes and the secret with spaces around it. The id must end up in
  // the file as 555.
  json r = post("/whatsapp/preparar", R"({"appId": "5-5-5", "segredo": "  s3gredo-do-app  "})");
  // A failed number check ends the run at once: the list has 1 step here, against 4 in the run
  // below.
  ASSERT_EQ(r["passos"].size(), 1u) << r;
  EXPECT_EQ(r["passos"][0], (json{{"passo", "Número"}, {"ok", false}, {"msg", "WhatsApp recusou (100): Unsupported get request"}}));
  json lido1 = lido();
  // The app id is kept even though the number check failed, which is why the next call can send an
  // empty object. What is missing is what the later steps would have learned: the account, the
  // number and the hook.
  EXPECT_EQ(lido1["appId"], "555");
  EXPECT_FALSE(lido1.contains("waba") || lido1.contains("numero") || lido1.contains("gancho")) << lido1;
  EXPECT_TRUE(emLugarNenhum("s3gredo-do-app", t.base())) << "the app secret is sealed";

  r = post("/whatsapp/preparar", "{}");
  // The whole list is compared, so the order of the four steps counts as well. Later checks reach
  // into it by position: 2 is the templates, 3 is receiving.
  EXPECT_EQ(r["passos"], (json{{{"passo", "Número"}, {"ok", true}, {"msg", "+55 11 98765-4321 · Clínica Sorriso Leve"}},
                               {{"passo", "Conta do WhatsApp Business"}, {"ok", true}, {"msg", "777"}},
                               {{"passo", "Modelos de mensagem"}, {"ok", true},
                                {"msg", "20 criados agora; a Meta aprova em minutos a um dia"}},
                               {{"passo", "Receber respostas"}, {"ok", true}, {"msg", "As respostas chegam ao Tavik em segundos"}}}))
      << r;
  json c = lido();
  EXPECT_EQ(c["waba"], "777");
  EXPECT_EQ(c["numero"], "+55 11 98765-4321");
  EXPECT_EQ(c["nomeVerif"], "Clínica Sorriso Leve");
  EXPECT_EQ(c["ganchoSrv"], nuvem->url());
  std::string gancho = c["gancho"];
  ASSERT_TRUE(gancho.starts_with("/api/whatsapp/meta/")) << c;
  // Meta's verification reached the service's hook and was answered
  json verif = nuvem->pedidos(gancho);
  ASSERT_FALSE(verif.empty());
  EXPECT_EQ(verif.back()["metodo"], "GET");
  EXPECT_EQ(verif.back()["status"], 200);
  json assin = meta->pedidos("/v23.0/555/subscriptions");
  ASSERT_FALSE(assin.empty());
  EXPECT_EQ(assin.back()["status"], 200);

  // the public key the service keeps is the private key's, as openssl derives it
  ambiente.definir("XDG_CONFIG_HOME", t.local + "/config");
  // Reads the key directly from the service's database. The query has no condition, so the
  // comparisons below count on the table holding a single hook.
  auto publicaDoServico = [&] {
    return aparado(apoio::rodar({"sqlite3", nuvem->dados() + "/nuvem.db", "SELECT chave FROM whatsapp_ganchos"}).texto);
  };
  // Works out the public key without the program's own code. The sealed value opens to base64 of
  // 32 raw bytes, openssl turns those into a 44-byte public file, and dropping the first 12 leaves
  // the 32 bytes of the key. A result of another size gives an empty string.
  auto publicaDoArquivo = [&](const std::string& selada) {
    auto privada = base64Decodificar(abrirSegredo(selada).value_or(""));
    EXPECT_TRUE(privada && privada->size() == 32);
    std::string pasta = apoio::pastaTemporaria("x25519");
    // The length 16 has to be given: the literal contains zero bytes, and a string built without a
    // length would end at the first one.
    std::ofstream(pasta + "/k.der", std::ios::binary)
        << std::string("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x6e\x04\x22\x04\x20", 16) + privada.value_or("");
    EXPECT_EQ(apoio::rodar({"openssl", "pkey", "-inform", "DER", "-in", pasta + "/k.der", "-pubout", "-outform", "DER",
                            "-out", pasta + "/p.der"}).status, 0);
    std::string pub = apoio::lerTudo(pasta + "/p.der");
    return pub.size() == 44 ? base64Codificar(pub.substr(12)) : "";
  };
  EXPECT_EQ(publicaDoServico(), publicaDoArquivo(c["chave"]));

  json m = get("/whatsapp/modelos");
  // The same 20 that the template step reported as created. They are all still pending, since
  // creating a template doesn't approve it.
  ASSERT_EQ(m["modelos"].size(), 20u);
  for (const auto& e : m["modelos"]) EXPECT_EQ(e["status"], "PENDING") << e;

  // again: the same hook, the relay's place kept, nothing to create
  c["desde"] = 42;
  std::ofstream(arquivo()) << c.dump(2);
  r = post("/whatsapp/preparar", "{}");
  EXPECT_EQ(r["passos"][2]["msg"], "todos já existiam");
  EXPECT_EQ(r["passos"][3]["ok"], true);
  EXPECT_EQ(lido()["gancho"], gancho);
  // The place is kept because ganchoSrv still names this service. The next case changes that
  // address, and then the same field must disappear.
  EXPECT_EQ(lido()["desde"], 42);
  // registered at another service address before: the relay reads from the start
  c = lido();
  c["ganchoSrv"] = "https://outro.exemplo";
  std::ofstream(arquivo()) << c.dump(2);
  post("/whatsapp/preparar", "{}");
  EXPECT_FALSE(lido().contains("desde"));
  EXPECT_EQ(lido()["ganchoSrv"], nuvem->url());
  // a stored key that no longer opens is replaced, and the service learns the new one
  c = lido();
  c["chave"] = "dpapi:AAAA";
  std::ofstream(arquivo()) << c.dump(2);
  // The service's key is noted before the call. Afterwards it must differ from this one and also
  // match the new private key in the file, which rules out a change on one side alone.
  std::string antiga = publicaDoServico();
  r = post("/whatsapp/preparar", "{}");
  EXPECT_EQ(r["passos"][3]["ok"], true) << r;
  EXPECT_NE(lido()["chave"], "dpapi:AAAA");
  EXPECT_NE(publicaDoServico(), antiga);
  EXPECT_EQ(publicaDoServico(), publicaDoArquivo(lido()["chave"]));
}

TEST_F(Programa, PrepararComFalhaAoReceberGuardaOQueAprendeu) {
  iniciar();
  entrar();
  conectar();
  // One case for each stage of the receiving step: the service, the webhook's registration, and
  // the link between app and account. falhar sets up the failure when called, and inicio is how
  // the message must begin, so the user can tell which stage broke.
  struct Caso {
    const char* nome;
    std::function<bool()> falhar;
    std::string inicio;
  } casos[] = {
      {"serviço fora do ar",
       [] { return nuvem->falhar({{"caminho", "/api/whatsapp/gancho"}, {"metodo", "PUT"}, {"status", 503}, {"vezes", 1}}); },
       "Serviço do Tavik: "},
      {"assinatura recusada",
       [] {
         return meta->falhar({{"caminho", "/v23.0/555/subscriptions"}, {"status", 400}, {"vezes", 1},
                              {"corpo", R"({"error":{"message":"(#2200) Callback verification failed","code":2200}})"}});
       },
       "Cadastro do webhook: WhatsApp recusou (2200): (#2200) Callback verification failed"},
      {"aplicativo não ligado",
       [] {
         return meta->falhar({{"caminho", "/v23.0/777/subscribed_apps"}, {"status", 400}, {"vezes", 1},
                              {"corpo", R"({"error":{"message":"(#200) Permissions error","code":200}})"}});
       },
       "Ligar o aplicativo à conta: WhatsApp recusou (200): (#200) Permissions error"},
  };
  for (const auto& k : casos) {
    // Without the old file a case can't pass or fail on fields left by the one before, such as the
    // account or the app id.
    fs::remove(arquivo());
    conectar();
    ASSERT_TRUE(k.falhar()) << k.nome;
    json r = post("/whatsapp/preparar", R"({"appId": "555", "segredo": "s3gredo-do-app"})");
    // Unlike a failed number check, a failure here still gives the full list of four, with the
    // last step marked as not ok.
    ASSERT_EQ(r["passos"].size(), 4u) << k.nome << r;
    EXPECT_TRUE(r["passos"][0]["ok"] && r["passos"][1]["ok"]) << k.nome << r;
    EXPECT_EQ(r["passos"][3]["passo"], "Receber respostas");
    EXPECT_EQ(r["passos"][3]["ok"], false) << k.nome;
    std::string msg = r["passos"][3]["msg"];
    EXPECT_TRUE(msg.starts_with(k.inicio)) << k.nome << ": " << msg;
    json c = lido();
    EXPECT_EQ(c["waba"], "777") << k.nome;
    EXPECT_EQ(c["numero"], "+55 11 98765-4321") << k.nome;
    // The hook goes into the file once the whole step has worked. Stored earlier, it would make
    // the program look ready to receive when Meta doesn't deliver to it.
    EXPECT_FALSE(c.contains("gancho")) << k.nome;
    // Drops failures that were set up but not used, so that one can't strike in the next case.
    nuvem->semFalhas();
    meta->semFalhas();
  }
}

namespace {
// Adds the receiving side. An event posted to a control path of the test's Meta goes out as a
// signed webhook to the service, the program collects it from there, and the tests look for its
// effect in dados.json.
struct Recebendo : Programa {
  // Posts to a control path of the Meta stand-in.
  json controle(const std::string& caminho, const json& corpo) {
    auto r = meta->cliente()->Post(caminho, corpo.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 200) << caminho;
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  json dados() {
    return json::parse(apoio::lerTudo(pasta() + "/dados.json"), nullptr, false).value("dados", json::object());
  }
  // Gives the saved record, or null when there is none. In nlohmann's library value() throws on
  // null, so a wait for a record that may not be there yet asks is_object() first.
  json reg(const std::string& k, const std::string& id) {
    json d = dados();
    return d.contains(k) && d[k].contains(id) ? d[k][id] : json();
  }
  bool aguardar(const std::function<bool()>& f) { return apoio::esperar(f, 30s); }
  // The number connected at Meta and the relay registered as its webhook.
  void preparado(std::map<std::string, std::string> extra = {}) {
    iniciar(extra);
    entrar();
    conectar();
    json r = post("/whatsapp/preparar", R"({"appId": "555", "segredo": "s3gredo-do-app"})");
    ASSERT_EQ(r["passos"].size(), 4u) << r;
    ASSERT_EQ(r["passos"][3]["ok"], true) << r;
  }
  // With 0 it gives the local date and time to the second, with another number just the date that
  // many days away. So hoje(0) stamps a message sent now and hoje(1) dates an appointment for
  // tomorrow.
  static std::string hoje(int dias) {
    std::time_t t = std::time(nullptr) + dias * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    char s[32];
    std::strftime(s, sizeof s, dias ? "%Y-%m-%d" : "%Y-%m-%dT%H:%M:%S", &tm);
    return s;
  }
};
}  // namespace

TEST_F(Recebendo, EstadosRespostaEAssinaturaErrada) {
  preparado();
  // The prepare route has registered the hook by now, but the collecting runs by itself. The test
  // waits for it before it makes events.
  ASSERT_TRUE(aguardar([&] { return estado()["recebendo"] == true; }));
  const std::string tel = "5511987654321";

  // a document sent: Meta reports it sent and delivered, later read; a late "delivered" changes nothing
  controle("/teste/estados", {{"estados", {"sent", "delivered"}}});
  auto enviado = cliente().Post("/whatsapp/enviar?para=" + tel + "&arquivo=Receita.pdf&nome=Ana&descricao=a%20receita",
                                apoio::pdfDeTeste(2048), "application/pdf");
  ASSERT_TRUE(enviado && enviado->status == 200) << (enviado ? enviado->body : "");
  std::string id = json::parse(enviado->body)["id"];
  ASSERT_TRUE(aguardar([&] { return reg("wa", id).value("st", "") == "entregue"; })) << reg("wa", id);
  controle("/teste/estado", {{"id", id}, {"status", "read"}, {"recipient_id", tel}});
  ASSERT_TRUE(aguardar([&] { return reg("wa", id).value("st", "") == "lida"; })) << reg("wa", id);
  // This one should change nothing, so there is no effect to wait for. The button event sent after
  // it serves as the marker: once that has arrived, the state is checked and must still be "lida".
  controle("/teste/estado", {{"id", id}, {"status", "delivered"}, {"recipient_id", tel}});

  // the patient's button confirms tomorrow's appointment and the thanks reach Meta
  auto mudar = cliente().Post(
      "/dados/mudar",
      json{{"salvo_em", 1},
           {"mudancas",
            {{{"k", "patients"}, {"id", "p1"}, {"v", {{"nome", "Ana Lima"}, {"tel", "(11) 98765-4321"}}}},
             {{"k", "appts"}, {"id", "a1"}, {"v", {{"pid", "p1"}, {"date", hoje(1)}, {"time", "09:00"}, {"status", "agendado"}}}},
             {{"k", "wa"}, {"id", "c1"},
              {"v", {{"dir", "out"}, {"tipo", "confirmacao"}, {"tel", tel}, {"appt", "a1"}, {"em", hoje(0)}}}}}}}
          .dump(),
      "application/json");
  ASSERT_TRUE(mudar && mudar->status == 200) << (mudar ? mudar->body : "");
  // The document sent above is already among the messages. Counting from here leaves what the
  // button set off.
  size_t textosAntes = meta->pedidos("/v23.0/5511987654321/messages").size();
  // The payload carries the appointment's id, a1, and the answer "sim". Meta is told to deliver
  // the same message twice, and the returned id is the key of its record.
  json entrada = controle("/teste/entrada", {{"mensagem", {{"from", tel}, {"type", "button"},
                                                           {"button", {{"payload", "tavik:conf:a1:sim"}, {"text", "Confirmo"}}}}},
                                             {"nome", "Ana"}, {"vezes", 2}});
  ASSERT_TRUE(aguardar([&] { return reg("appts", "a1").value("status", "") == "confirmado"; })) << reg("appts", "a1");
  json in = reg("wa", entrada["id"]);
  EXPECT_EQ(in["dir"], "in");
  EXPECT_EQ(in["nome"], "Ana");
  EXPECT_EQ(in["payload"], "tavik:conf:a1:sim");
  EXPECT_EQ(reg("wa", id)["st"], "lida") << "the late delivered came before the answer";

  // a webhook with a wrong signature: refused by the service (and tried again), nothing reaches the program
  size_t entregas = json::parse(meta->cliente()->Get("/teste/webhooks")->body).size();
  // The bad message has an id of its own, so its absence can be checked by name at the end.
  controle("/teste/entrada", {{"mensagem", {{"from", tel}, {"id", "wamid.ERRADA"}, {"type", "text"}, {"text", {{"body", "x"}}}}},
                              {"assinaturaErrada", true}});
  json ultima;
  ASSERT_TRUE(aguardar([&] {
    // the statuses of the thanks may still go out around it
    json e = json::parse(meta->cliente()->Get("/teste/webhooks")->body);
    // Looks just at deliveries made since the count was taken and skips those answered 200, which
    // may belong to the thanks. What is left is the refused one.
    for (size_t i = entregas; i < e.size(); ++i)
      if (e[i]["status"] != 200) ultima = e[i];
    return !ultima.is_null();
  })) << meta->cliente()->Get("/teste/webhooks")->body;
  EXPECT_EQ(ultima["status"], 401);
  EXPECT_EQ(ultima["tentativas"], 5);
  // A good message is sent after the refused one. Once it has arrived, the absence of the earlier
  // one means it was kept out and not merely late.
  controle("/teste/entrada", {{"mensagem", {{"from", tel}, {"id", "wamid.DEPOIS"}, {"type", "text"}, {"text", {{"body", "ok"}}}}}});
  ASSERT_TRUE(aguardar([&] { return reg("wa", "wamid.DEPOIS").is_object(); }));
  EXPECT_TRUE(reg("wa", "wamid.ERRADA").is_null());

  // the button came twice: one record, one thanks
  json textos = meta->pedidos("/v23.0/5511987654321/messages");
  int obrigados = 0;
  // Each comparison adds 0 or 1, so the sum is the number of thanks sent since the button was
  // pressed.
  for (size_t i = textosAntes; i < textos.size(); ++i)
    obrigados += textos[i]["corpo"].get<std::string>().find("Obrigado") != std::string::npos;
  EXPECT_EQ(obrigados, 1);
  EXPECT_EQ(estado()["erroReceber"], "");
}

namespace {
struct RecebendoDeNovo : Recebendo {
  const std::string tel = "5511987654321";
  // Saves three linked records: a patient, an appointment for tomorrow under that patient, and the
  // confirmation sent earlier for that appointment to the same phone. The button's answer names
  // the same appointment, a1.
  void semear() {
    auto mudar = cliente().Post(
        "/dados/mudar",
        json{{"salvo_em", 1},
             {"mudancas",
              {{{"k", "patients"}, {"id", "p1"}, {"v", {{"nome", "Ana Lima"}, {"tel", "(11) 98765-4321"}}}},
               {{"k", "appts"}, {"id", "a1"}, {"v", {{"pid", "p1"}, {"date", hoje(1)}, {"time", "09:00"}, {"status", "agendado"}}}},
               {{"k", "wa"}, {"id", "c1"},
                {"v", {{"dir", "out"}, {"tipo", "confirmacao"}, {"tel", tel}, {"appt", "a1"}, {"em", hoje(0)}}}}}}}
            .dump(),
        "application/json");
    ASSERT_TRUE(mudar && mudar->status == 200) << (mudar ? mudar->body : "");
  }
  // Counts over the whole test, which works because SetUp gives each test a Meta of its own, with
  // no messages from others.
  int obrigados() {
    int n = 0;
    for (const auto& p : meta->pedidos("/v23.0/5511987654321/messages"))
      n += p["corpo"].get<std::string>().find("Obrigado") != std::string::npos;
    return n;
  }
  // Counts the notices the service still holds. They stay until the program acknowledges them, so
  // 0 means it has taken them over.
  long long guardadosNoServico() {
    auto s = apoio::rodar({"sqlite3", nuvem->dados() + "/nuvem.db", "SELECT count(*) FROM whatsapp_avisos"});
    return std::atoll(s.texto.c_str());
  }
  // Counts the webhooks that the service accepted. A message is certain to be waiting there once
  // this number has gone up.
  int webhooksOk() {
    int n = 0;
    for (const auto& e : json::parse(meta->cliente()->Get("/teste/webhooks")->body)) n += e["status"] == 200;
    return n;
  }
};
}  // namespace

TEST_F(RecebendoDeNovo, MorteAntesDeGuardarDesdeNaoRespondeDuasVezes) {
  // The process ends after the notice was handled but before its place in the list was saved. That
  // is the moment at which a careless restart would handle it twice.
  preparado({{"TAVIK_TESTE_FALHA", "whatsapp-desde:morrer"}});
  semear();
  json e = controle("/teste/entrada", {{"mensagem", {{"from", tel}, {"type", "button"},
                                                    {"button", {{"payload", "tavik:conf:a1:sim"}, {"text", "Confirmo"}}}}}});
  // processed, answered, and the process dies before "desde" is stored
  ASSERT_TRUE(t.esperarFim(30s));
  // 86 is the exit status of a death at a fault point. Another status, or a signal, would mean the
  // program ended for some other reason.
  EXPECT_TRUE(WIFEXITED(t.estadoFinal) && WEXITSTATUS(t.estadoFinal) == 86) << t.estadoFinal;
  EXPECT_EQ(reg("appts", "a1")["status"], "confirmado");
  EXPECT_EQ(obrigados(), 1);
  EXPECT_FALSE(lido().contains("desde"));
  EXPECT_GE(guardadosNoServico(), 1) << "nothing acknowledged";

  // restarted: the notices come again, the log keeps one record, nobody is thanked twice
  ASSERT_TRUE(t.iniciar({{"TAVIK_NUVEM", nuvem->url()}, {"XDG_CONFIG_HOME", t.local + "/config"}, {"HOME", t.local},
                         {"TAVIK_GRAPH_URL", meta->url() + "/v23.0"}, {"TAVIK_CA_EXTRA", meta->ca()},
                         {"PATH", bin + ":" + std::getenv("PATH")}}));
  // Both conditions are needed: the place is saved and the service holds nothing more. Counting
  // the thanks earlier could miss a second one still to come.
  ASSERT_TRUE(aguardar([&] { return lido().value("desde", 0) > 0 && guardadosNoServico() == 0; }))
      << lido() << guardadosNoServico();
  EXPECT_EQ(obrigados(), 1);
  json d = dados();
  int registros = 0;
  for (const auto& [k, v] : d["wa"].items()) registros += k == e["id"];
  EXPECT_EQ(registros, 1);
  EXPECT_EQ(d["wa"][e["id"].get<std::string>()]["dir"], "in");
}

TEST_F(RecebendoDeNovo, ResumoBuscaOsAvisosSemEsperar) {
  preparado();
  // The program is stopped so that nothing collects the three messages while they gather at the
  // service.
  auto sair = cliente().Post("/sistema/sair", "", "text/plain");
  ASSERT_TRUE(sair && sair->status == 200);
  ASSERT_TRUE(t.esperarFim(60s));
  int antes = webhooksOk();
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(controle("/teste/entrada", {{"mensagem", {{"from", tel}, {"type", "text"},
                                                            {"text", {{"body", "mensagem " + std::to_string(i)}}}}}})["id"]);
  // The service must have accepted all three before the headless run starts, or the run could end
  // before a late one arrives.
  ASSERT_TRUE(aguardar([&] { return webhooksOk() == antes + 3; }));
  size_t polls = nuvem->pedidos("/api/whatsapp/avisos").size();

  // A second program object on the same folder and port. It finds the signed-in account and the
  // registered hook there, so it needs no sign-in.
  apoio::Tavik r;
  r.local = t.local;
  r.porta = t.porta;
  bool iniciado = r.iniciar({{"TAVIK_NUVEM", nuvem->url()}, {"XDG_CONFIG_HOME", t.local + "/config"}, {"HOME", t.local},
                             {"TAVIK_GRAPH_URL", meta->url() + "/v23.0"}, {"TAVIK_CA_EXTRA", meta->ca()}},
                            {"--resumo"});
  if (iniciado) ASSERT_TRUE(r.esperarFim(60s)) << "the headless run ends by itself";
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(reg("wa", ids[i]).value("texto", ""), "mensagem " + std::to_string(i));
  json feitos = nuvem->pedidos("/api/whatsapp/avisos");
  ASSERT_GT(feitos.size(), polls);
  // A run that ends by itself must not keep asking: it gets at least one request, to fetch, and at
  // most ten.
  EXPECT_LE(feitos.size() - polls, 10u);
  for (size_t i = polls; i < feitos.size(); ++i) {
    std::string consulta = feitos[i]["consulta"];
    EXPECT_TRUE(consulta.starts_with("desde=")) << consulta;
    // Without "esperar" in the query the service isn't asked to hold the request open, which would
    // keep the headless run waiting for messages that may never come.
    EXPECT_EQ(consulta.find("esperar"), std::string::npos) << consulta;
  }
  EXPECT_EQ(guardadosNoServico(), 0) << "acknowledged";
}

TEST_F(Programa, MidiaRecebidaBaixadaEServidaPeloPrograma) {
  iniciar();
  entrar();
  std::string dir = pasta() + "/WhatsApp/recebidos";
  fs::create_directories(dir);
  // The name fits one of the ids refused below. If the check on the id were skipped, the route
  // would find this file and serve it, and the expected 400 would fail.
  std::ofstream(dir + "/abc-d.jpg") << "plantado";
  // Four characters, 65 characters, a hyphen and a dot: each must be refused before the id becomes
  // part of a path.
  for (const std::string& id : std::vector<std::string>{"abcd", std::string(65, 'a'), "abc-d", "abc.d"}) {
    auto r = cliente().Get("/whatsapp/midia?id=" + id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << id;
    EXPECT_EQ(r->body, "id inválido\n") << id;
  }
  EXPECT_TRUE(fs::exists(dir + "/abc-d.jpg"));
  // The id is well formed this time, but no number is connected and nothing is on disk, so the
  // answer is 404 and not 400.
  auto semNumero = cliente().Get("/whatsapp/midia?id=80010");
  ASSERT_TRUE(semNumero);
  EXPECT_EQ(semNumero->status, 404);

  conectar();
  // binary bytes made by the stand-in from a length
  auto m = meta->cliente()->Post("/teste/midia", json{{"id", "80010"}, {"mime", "image/jpeg"}, {"tamanho", 3000}}.dump(),
                            "application/json");
  ASSERT_TRUE(m && m->status == 200);
  std::string sha = json::parse(m->body)["sha256"];
  auto r = cliente().Get("/whatsapp/midia?id=80010");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // The hash comes from the test's Meta, so equal hashes show that all 3000 bytes came through
  // unchanged.
  EXPECT_EQ(hexSHA256(r->body), sha);
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_TRUE(fs::exists(dir + "/80010.jpg"));
  // What a patient sends is readable and writable by its owner alone, like the documents saved on
  // the way out.
  EXPECT_EQ(fs::status(dir + "/80010.jpg").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Both ends of a range count, so 10-19 is ten bytes, the same as substr(10, 10).
  auto faixa = cliente().Get("/whatsapp/midia?id=80010", {{"Range", "bytes=10-19"}});
  ASSERT_TRUE(faixa);
  EXPECT_EQ(faixa->status, 206);
  EXPECT_EQ(faixa->body, r->body.substr(10, 10));
  auto igual = cliente().Get("/whatsapp/midia?id=80010", {{"If-Modified-Since", r->get_header_value("Last-Modified")}});
  ASSERT_TRUE(igual);
  EXPECT_EQ(igual->status, 304);
  // One download for the full view, the range and the conditional request together.
  EXPECT_EQ(meta->pedidos("/midia/80010").size(), 1u) << "a segunda vista sai do disco";

  EXPECT_EQ(post("/whatsapp/visto", R"({"id":"wamid.VISTO1","tel":"5511987654321"})"), json({{"ok", true}}));
  json marcas = meta->pedidos("/v23.0/5511987654321/messages");
  ASSERT_FALSE(marcas.empty());
  // The mark is compared as a whole: the phone number sent by the page isn't part of what goes to
  // Meta.
  EXPECT_EQ(json::parse(marcas.back()["corpo"].get<std::string>()),
            json({{"messaging_product", "whatsapp"}, {"status", "read"}, {"message_id", "wamid.VISTO1"}}));
}

namespace {
// Runs the program without a window on the folder and port that the window's instance also uses.
// TAVIK_AGORA sets the clock, so the sending hours don't depend on when the tests run.
struct SemJanela : Programa {
  std::map<std::string, std::string> ambienteDoPrograma() {
    return {{"TAVIK_NUVEM", nuvem->url()}, {"XDG_CONFIG_HOME", t.local + "/config"}, {"HOME", t.local},
            {"TAVIK_GRAPH_URL", meta->url() + "/v23.0"}, {"TAVIK_CA_EXTRA", meta->ca()},
            {"PATH", bin + ":" + std::getenv("PATH")}};
  }
  // One headless run ("--resumo") at the local time given; its exit status (86: died at a fault point).
  int semJanela(const std::string& agora, const std::string& falha = "") {
    apoio::Tavik r;
    r.local = t.local;
    r.porta = t.porta;
    auto amb = ambienteDoPrograma();
    amb["TAVIK_AGORA"] = agora;
    amb["TAVIK_TESTE_FALHA"] = falha;
    // The result of the start is left aside on purpose of the return value: what counts for the
    // callers is how the process ended.
    r.iniciar(amb, {"--resumo"});
    EXPECT_TRUE(r.esperarFim(60s)) << "the headless run ends by itself";
    // A death by signal gives -1, so it can't be taken for a normal end or for the 86 of a fault
    // point.
    return WIFEXITED(r.estadoFinal) ? WEXITSTATUS(r.estadoFinal) : -1;
  }
  // The messages Meta accepted, by recipient.
  std::map<std::string, int> recebidas() {
    std::map<std::string, int> r;
    for (const auto& p : meta->pedidos("/v23.0/5511987654321/messages"))
      ++r[json::parse(p["corpo"].get<std::string>())["to"].get<std::string>()];
    return r;
  }
};
}  // namespace

TEST_F(SemJanela, MorteEmCadaPontoNuncaMandaDuasVezes) {
  // the window's instance lives outside every sending hour
  iniciar({{"TAVIK_AGORA", "2026-03-10T21:00"}});
  entrar();
  conectar();
  // The template is listed as approved by hand, because one made through the prepare route would
  // still be pending.
  json modelos = json::array({{{"name", "tavik_aniversario"}, {"language", "pt_BR"}, {"status", "APPROVED"}}});
  ASSERT_EQ(meta->cliente()->Post("/teste/modelos", modelos.dump(), "application/json")->status, 200);
  json itens = json::array(), resumos = json::array();
  // Four of each kind. The deaths use up two, one marked but not sent and one sent without its
  // result saved, and two remain for the run that completes.
  for (int i = 1; i <= 4; ++i) {
    std::string n = std::to_string(i);
    itens.push_back({{"chave", "niver|" + n}, {"tipo", "aniversario"}, {"quando", "2026-03-10T20:00"},
                     {"para", "551199990000" + n}, {"modelo", "tavik_aniversario"}, {"params", {"Ana " + n}}});
    resumos.push_back({{"data", "2026-03-12"}, {"prof", "p" + n}, {"para", "551188880000" + n},
                       {"texto", "Agenda de {quando}"}, {"primeiro", "08:00"}});
  }
  EXPECT_EQ(post("/whatsapp/fila", json{{"on", true}, {"itens", itens}}.dump()), (json{{"ok", true}, {"itens", 4}}));
  EXPECT_EQ(post("/whatsapp/resumos", json{{"on", true}, {"hora", "19:00"}, {"itens", resumos}}.dump()),
            (json{{"ok", true}, {"recusados", json::array()}}));
  // while the window's instance answers the port, the headless run leaves everything to it
  EXPECT_EQ(semJanela("2026-03-11T19:00"), 0);
  EXPECT_TRUE(recebidas().empty());
  auto sair = cliente().Post("/sistema/sair", "", "text/plain");
  ASSERT_TRUE(sair && sair->status == 200);
  ASSERT_TRUE(t.esperarFim(60s));

  // the digest dies before its mark, between mark and send, after the send; then the queue does
  for (const char* f : {"resumo-marcar", "resumo-enviar", "resumo-resultado", "fila-marcar", "fila-enviar",
                        "fila-resultado"})
    EXPECT_EQ(semJanela("2026-03-11T19:00", std::string(f) + ":morrer"), 86) << f;
  // The first run without a fault. The digests are done by now, so it sends the two queue items
  // that are left, 3 and 4.
  EXPECT_EQ(semJanela("2026-03-11T19:00"), 0);
  EXPECT_EQ(semJanela("2026-03-11T19:30"), 0) << "nothing is left to send";

  // For the digests: run 1 dies with nothing marked, run 2 marks p1 and dies before sending, run 3
  // sends p2 and dies before its result. Run 4 then sends p3 and p4 before the queue's own fault.
  // The queue repeats the pattern in runs 4 to 7, so number 1 is missing from both groups.
  std::map<std::string, int> esperado = {{"5511888800002", 1}, {"5511888800003", 1}, {"5511888800004", 1},
                                         {"5511999900002", 1}, {"5511999900003", 1}, {"5511999900004", 1}};
  EXPECT_EQ(recebidas(), esperado) << "the ones marked before their send never go; nothing goes twice";
  json rs = json::parse(apoio::lerTudo(pasta() + "/resumos.json"));
  // "enviando" is the mark made before a send. It stays when the result was never saved, for p1,
  // which didn't go, as for p2, which did. Later runs can't tell the two apart, so they leave both
  // alone.
  EXPECT_EQ(rs["enviados"]["2026-03-12|p1"]["modo"], "enviando");
  EXPECT_EQ(rs["enviados"]["2026-03-12|p2"]["modo"], "enviando");
  EXPECT_EQ(rs["enviados"]["2026-03-12|p3"]["modo"], "texto");
  json wf = json::parse(apoio::lerTudo(pasta() + "/whatsapp-fila.json"));
  EXPECT_EQ(wf["enviados"]["niver|1"]["modo"], "enviando");
  EXPECT_EQ(wf["enviados"]["niver|2"]["modo"], "enviando");
  EXPECT_EQ(wf["enviados"]["niver|4"]["modo"], "modelo");
  std::string log = t.log();
  // Both totals are 2: the runs that died wrote no total that counts here, and the one that got
  // through had two left to send.
  EXPECT_NE(log.find("agenda do dia seguinte: enviadas 2"), std::string::npos);
  EXPECT_NE(log.find("whatsapp automático: enviadas 2"), std::string::npos);
}

TEST_F(SemJanela, GravacaoQueFalhaApareceNoEstado) {
  // The clock stands at 10:00 with both messages due at 09:00, so here the window's own instance
  // sends them. The fault strikes when it saves the result of a send.
  iniciar({{"TAVIK_AGORA", "2026-03-10T10:00"}, {"TAVIK_TESTE_FALHA", "fila-resultado:erro"}});
  entrar();
  conectar();
  json modelos = json::array({{{"name", "tavik_aniversario"}, {"language", "pt_BR"}, {"status", "APPROVED"}}});
  ASSERT_EQ(meta->cliente()->Post("/teste/modelos", modelos.dump(), "application/json")->status, 200);
  json itens = json::array({{{"chave", "a"}, {"tipo", "aniversario"}, {"quando", "2026-03-10T09:00"},
                             {"para", "5511999900001"}, {"modelo", "tavik_aniversario"}, {"params", {"Ana"}}},
                            {{"chave", "b"}, {"tipo", "aniversario"}, {"quando", "2026-03-10T09:00"},
                             {"para", "5511999900002"}, {"modelo", "tavik_aniversario"}, {"params", {"Bia"}}}});
  post("/whatsapp/fila", json{{"on", true}, {"itens", itens}}.dump());
  ASSERT_TRUE(apoio::esperar([&] { return estado()["avisos"].is_array(); }, 30s));
  EXPECT_EQ(estado()["avisos"],
            json::array({"O WhatsApp automático aos pacientes está parado: o Tavik não consegue gravar a lista de envios "
                         "na pasta de dados (falha de teste). Confira o espaço livre no disco. Nada sai repetido: "
                         "quando a gravação voltar, os envios continuam sozinhos."}));
  // The first message went out, but its result couldn't be saved. The second must not follow,
  // since the program could no longer record what it sends.
  EXPECT_EQ(recebidas().size(), 1u) << "the run stopped at the failed save";
  json wf = json::parse(apoio::lerTudo(pasta() + "/whatsapp-fila.json"));
  // The mark from before the send is still in the file, which keeps the first message from going
  // out again once saving works.
  EXPECT_EQ(wf["enviados"]["a"]["modo"], "enviando");
}
