// "/ia/nativa/" over real HTTP on loopback, with the real ONNX Runtime and the models made by
// python3-onnx: the block protocol, the refusals, the idle watch under the test's clock, the
// test failure count, and what is logged and reported.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <future>
#include <thread>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/servidor.hpp"
#include "dictation/ia_modelo.hpp"
#include "dictation/ia_nativa_rotas.hpp"
#include "data/ganchos_dados.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/dictation/apoio_ia.hpp"

namespace fs = std::filesystem;

namespace {
// Drives the routes with an HTTP client against a server in the same process, so that one test can
// look at the reply, the log file, the reports and the session's own state. The fixture gives each
// test a fresh log, router and server, while the session, the clock and the hooks belong to the
// process and have to be put back at the end. Timer tests fix the clock before opening a model,
// move it by hand and then wait for the counters in ia_teste to rise, instead of sleeping for the
// real time. Refusals are checked in both directions: what must be reported, and what must leave
// no report.
struct Relato {
  std::string tipo, area, msg;
};

// The closing brace must stay the last character: tests add a "threads" field by inserting text
// just before it.
const std::string abrirTeste = R"({"grafo":"ia/modelo-teste.onnx","pesos":["ia/modelo-teste-pesos-1.wasm",)"
                               R"("ia/modelo-teste-pesos-2.wasm","ia/modelo-teste-pesos-3.wasm"]})";

struct RotasIA : testing::Test {
  // Settings left in the developer's shell would change thread counts or make blocks fail, so they
  // are cleared before SetUp registers the routes.
  apoio::Variaveis ambiente{{"TAVIK_IA_FALHAR", std::nullopt}, {"TAVIK_IA_NUCLEOS", std::nullopt},
                            {"TAVIK_IA_ARENA", std::nullopt}, {"TAVIK_IA_PADRAO", std::nullopt}};
  std::string base, arqLog;
  Roteador roteador;
  // Its handler uses roteador through this; being declared later, the server is destroyed first.
  Servidor srv;
  std::unique_ptr<httplib::Client> cli;
  // Guards relatos, which the server's threads fill while the test's thread reads it.
  std::mutex relatosTrava;
  std::vector<Relato> relatos;
  // An arbitrary fixed start: the tests depend on how far the clock moves, not on where it begins.
  relogio::Instante agora = relogio::Instante(std::chrono::seconds(1765000000));

  void SetUp() override {
    base = apoio_ia::fixturas();
    // The path is empty when the script that makes the models failed. The assertion then ends
    // SetUp and the test body is skipped, but TearDown still runs.
    ASSERT_FALSE(base.empty()) << "python3-onnx e python3-numpy fazem os modelos";
    // an installed piece of the page: never taken from the base folder by the runner
    if (!fs::exists(base + "/ia/modelo-2.wasm")) fs::copy_file(base + "/ia/modelo-um-1.wasm", base + "/ia/modelo-2.wasm");
    // The log and the report hook are in place before the routes exist, so nothing the routes log
    // or report can be missed.
    arqLog = apoio::pastaTemporaria("log-ia") + "/tavik.log";
    ASSERT_TRUE(logAbrir(arqLog));
    gancho::relatar = [this](const std::string& t, const std::string& a, const std::string& m, const std::string&,
                             const std::string&) {
      std::lock_guard g(relatosTrava);
      relatos.push_back({t, a, m});
    };
    iaNativaRotas(roteador, base);
    // Port 0 lets the system pick a free port, so test binaries can run side by side;
    // portaAberta() tells which one it was.
    ASSERT_TRUE(srv.abrir("127.0.0.1", 0));
    srv.iniciar([this](Pedido& p, Resposta& r) { roteador.servir(p, r); });
    cli = std::make_unique<httplib::Client>(apoio::cliente("127.0.0.1", srv.portaAberta()));
  }

  void TearDown() override {
    {
      // iaFecharSessao is called with iaTrava held. The inner block gives the lock back before the
      // server is stopped, so that a request still waiting for it does not hold up the stop.
      std::lock_guard g(iaTrava);
      iaFecharSessao("fim do teste");
    }
    srv.parar(std::chrono::seconds(1));
    // The clock and the report hook capture this fixture, so leaving either in place would let
    // later code call into a destroyed object.
    relogio::definir({});
    ia_teste::duranteBloco = nullptr;
    // The failure count is kept for the whole process: without this, the test that sets it would
    // make blocks fail in the tests after it.
    iaDefinirFalhar(0);
    gancho::relatar = nullptr;
    logFechar();
  }

  void fixarRelogio() {
    // Needed before a model is opened: an opening stamped with the real time could not be compared
    // with the test's instants.
    relogio::definir([this] { return agora; });
  }
  void avancar(std::chrono::seconds s) {
    agora += s;
    relogio::definir([this] { return agora; });  // a new setting wakes the waits on the clock
  }

  std::string log() const { return apoio::lerTudo(arqLog); }
  size_t vezesNoLog(const std::string& s) const {
    std::string l = log();
    size_t n = 0;
    // Each search starts one character after the last hit. The exact count matters to the callers,
    // which use it to show that something was logged once and not again.
    for (size_t p = l.find(s); p != std::string::npos; p = l.find(s, p + 1)) ++n;
    return n;
  }
  std::vector<Relato> relatados() {
    // The copy is made under the lock, so the caller can go through it while requests still add
    // reports.
    std::lock_guard g(relatosTrava);
    return relatos;
  }

  httplib::Result abrir(const std::string& corpo) { return cli->Post("/ia/nativa/abrir", corpo, "application/json"); }
  httplib::Result bloco(const std::string& corpo) {
    return cli->Post("/ia/nativa/bloco", corpo, "application/octet-stream");
  }
  json estado() {
    auto r = cli->Get("/ia/nativa/estado");
    // With no reply, or a status other than 200, the result is null JSON. A field looked up in it
    // is null too, so the comparison in the test fails instead of the parser throwing.
    if (!r || r->status != 200) return {};
    return json::parse(r->body);
  }
};
}  // namespace

TEST_F(RotasIA, EstadoDaBibliotecaEDaMaquina) {
  ambiente.definir("TAVIK_IA_NUCLEOS", "3");
  json e = estado();
  EXPECT_EQ(e["ok"], true);
  EXPECT_EQ(e["versao"], "1.22.0");
  EXPECT_FALSE(e.contains("erro"));
  EXPECT_EQ(e["aberta"], false);
  EXPECT_EQ(e["nucleos"], 3);
  // An independent reading of the same figure: the kernel gives kB, and the division is cut to a
  // whole number, so 16303428 kB becomes 15921 MB.
  auto awk = apoio::rodar({"awk", "/^MemTotal:/ {print int($2 / 1024)}", "/proc/meminfo"});
  EXPECT_EQ(e["maquina"]["ram_mb"], std::stoull(awk.texto));
  EXPECT_EQ(e["maquina"]["sistema"], "linux/amd64");
  EXPECT_EQ(e["maquina"]["nucleos"], std::thread::hardware_concurrency());
  // Free memory changes from one moment to the next, so it is only checked against the total.
  EXPECT_LE(e["maquina"]["livre_mb"].get<uint64_t>(), e["maquina"]["ram_mb"].get<uint64_t>());
  for (const char* k : {"avx", "avx2", "fma", "avx512"}) EXPECT_TRUE(e["maquina"][k].is_boolean()) << k;

  // any method; the thread setting is read at each call
  for (const char* v : {"0", "-2", "4x", ""}) {
    // None of these is a whole positive number ("4x" has text after the digit), and each gives 0,
    // which is also what an opening reports when the variable is not set.
    ambiente.definir("TAVIK_IA_NUCLEOS", v);
    auto r = cli->Post("/ia/nativa/estado", "", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body)["nucleos"], 0) << v;
  }
}

TEST_F(RotasIA, AbrirRodarBlocosEFechar) {
  auto r = abrir(abrirTeste);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  json j = json::parse(r->body);
  EXPECT_EQ(j["ok"], true);
  EXPECT_TRUE(j["ms"].is_number_integer());
  EXPECT_EQ(j["threads"], 0);
  EXPECT_TRUE(iaAberta());
  EXPECT_EQ(vezesNoLog("IA nativa: modelo aberto em "), 1u);

  // the same identity again opens nothing
  r = abrir(abrirTeste);
  // A very quick opening could round to 0 as well, so it is the unchanged log count that proves
  // the session was reused.
  EXPECT_EQ(json::parse(r->body)["ms"], 0);
  EXPECT_EQ(vezesNoLog("IA nativa: modelo aberto em "), 1u);

  // another thread count is another identity: closed and opened again
  std::string com2 = abrirTeste;
  com2.insert(com2.size() - 1, R"(,"threads":2)");
  r = abrir(com2);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json::parse(r->body)["threads"], 2);
  // The thread count is part of the identity, so the log calls this "outro modelo" although the
  // files are the same.
  EXPECT_EQ(vezesNoLog("IA nativa: modelo fechado (outro modelo; 0 blocos, 0.0 s)"), 1u);
  EXPECT_EQ(vezesNoLog("IA nativa: modelo aberto em "), 2u);
  EXPECT_NE(log().find("(núcleos: 2)"), std::string::npos);

  const std::string x = apoio_ia::ler("x.bin"), esperado = apoio_ia::ler("esperado.bin");
  ASSERT_EQ(x.size(), 6553600u);
  r = bloco(x);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // The reply holds "p" and then "l": 1638400 floats take 6553600 bytes and one byte for each
  // value adds 1638400, which makes 8192000.
  EXPECT_EQ(r->body.size(), 8192000u);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies, some 8 MB each, on a
  // failure.
  EXPECT_TRUE(r->body == esperado) << "p = x + w e l = x > 0, como o numpy calculou";
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");
  std::string ms = r->get_header_value("X-Ms");
  ASSERT_FALSE(ms.empty());
  EXPECT_EQ(ms.find_first_not_of("0123456789"), std::string::npos) << ms;

  // a short body is refused; bytes after the block are not looked at
  r = bloco(x.substr(0, 6553599));
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "bloco incompleto\n");
  r = bloco(x + std::string(100, '\x7f'));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body == esperado);

  // only POST
  for (const char* rota : {"/ia/nativa/abrir", "/ia/nativa/bloco", "/ia/nativa/fechar"}) {
    auto g = cli->Get(rota);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->status, 405) << rota;
    EXPECT_EQ(g->body, "use POST\n") << rota;
  }

  r = cli->Post("/ia/nativa/fechar", "", "text/plain");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok");
  EXPECT_FALSE(iaAberta());
  // Two blocks: the exact one and the one with extra bytes. The short one was refused before it
  // counted.
  EXPECT_EQ(vezesNoLog("IA nativa: modelo fechado (fim da análise; 2 blocos, "), 1u);

  // closed: 409, logged but never reported
  r = bloco(x);
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(r->body, "modelo fechado\n");
  EXPECT_EQ(vezesNoLog("IA nativa: bloco: modelo fechado"), 1u);
  EXPECT_TRUE(relatados().empty());

  // closing with nothing open answers "ok" and logs nothing
  std::string antes = log();
  r = cli->Post("/ia/nativa/fechar", "", "text/plain");
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(log(), antes);
}

TEST_F(RotasIA, ModeloDeUmArquivoSoPelasPartes) {
  // With an empty "grafo" the parts, joined in the order given, are the whole model.
  auto r = abrir(R"({"grafo":"","pesos":["ia/modelo-um-1.wasm","ia/modelo-um-2.wasm"],"threads":1})");
  ASSERT_EQ(r->status, 200) << r->body;
  r = bloco(apoio_ia::ler("x.bin"));
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_TRUE(r->body == apoio_ia::ler("esperado-um.bin"));
  // the parts in another order are another identity, and no model
  r = abrir(R"({"grafo":"","pesos":["ia/modelo-um-2.wasm","ia/modelo-um-1.wasm"],"threads":1})");
  EXPECT_EQ(r->status, 500);
  // The first session was closed to make room for this one, so a failed opening leaves none open,
  // not the old one.
  EXPECT_FALSE(iaAberta());
}

TEST_F(RotasIA, PedidosDeAberturaInvalidos) {
  std::string vinte = "[", vinteUm;
  for (int i = 0; i < 20; ++i) vinte += std::string(i ? "," : "") + "\"ia/modelo-um-1.wasm\"";
  // Taken while vinte still lacks its bracket: twenty entries plus this one make 21, one more than
  // is allowed.
  vinteUm = vinte + ",\"ia/modelo-um-1.wasm\"]";
  vinte += "]";
  // Each has one fault of form: no JSON, no object, a missing or empty list, or a value of the
  // wrong type. A "threads" given as text is refused here, while a number out of range is accepted
  // further down.
  const char* invalidos[] = {"não é json", "[]", "{}", R"({"grafo":""})", R"({"grafo":"","pesos":[]})",
                             R"({"grafo":"","pesos":"ia/modelo-um-1.wasm"})", R"({"grafo":"","pesos":[1]})",
                             R"({"grafo":3,"pesos":["ia/modelo-um-1.wasm"]})",
                             R"({"grafo":"","pesos":["ia/modelo-um-1.wasm"],"threads":"2"})"};
  std::vector<std::string> casos(std::begin(invalidos), std::end(invalidos));
  casos.push_back(R"({"grafo":"","pesos":)" + vinteUm + "}");
  for (const auto& c : casos) {
    auto r = abrir(c);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << c;
    EXPECT_EQ(r->body, "pedido inválido\n") << c;
  }
  // twenty parts are allowed (these twenty halves are no model: the library says so)
  auto r = abrir(R"({"grafo":"","pesos":)" + vinte + "}");
  EXPECT_EQ(r->status, 500);
  // The single report is from this opening, so the malformed requests above left none.
  EXPECT_TRUE(relatados().size() == 1);
  EXPECT_FALSE(iaAberta());

  // a thread count outside 1 to 256 falls back to TAVIK_IA_NUCLEOS
  ambiente.definir("TAVIK_IA_NUCLEOS", "3");
  for (const char* t : {"0", "257", "-1"}) {
    std::string c = abrirTeste;
    c.insert(c.size() - 1, std::string(R"(,"threads":)") + t);
    auto r = abrir(c);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(json::parse(r->body)["threads"], 3) << t;
  }
}

TEST_F(RotasIA, ArquivosRecusadosSaoLogadosERelatados) {
  // an open session is closed before the files are read, and stays closed
  ASSERT_EQ(abrir(abrirTeste)->status, 200);
  // The first five names are refused for their form: two dots, a capital letter, another
  // extension, no "ia/" in front, a path that climbs. The last two are well formed but not found,
  // even though SetUp put modelo-2.wasm on the disk.
  struct Caso {
    std::string corpo, erro;
  } casos[] = {
      {R"({"grafo":"","pesos":["ia/modelo..um-1.wasm"]})", R"(arquivo de modelo inválido: "ia/modelo..um-1.wasm")"},
      {R"({"grafo":"ia/Modelo-teste.onnx","pesos":["ia/modelo-teste-pesos-1.wasm"]})",
       R"(arquivo de modelo inválido: "ia/Modelo-teste.onnx")"},
      {R"({"grafo":"","pesos":["ia/modelo-um.txt"]})", R"(arquivo de modelo inválido: "ia/modelo-um.txt")"},
      {R"({"grafo":"","pesos":["modelo-um-1.wasm"]})", R"(arquivo de modelo inválido: "modelo-um-1.wasm")"},
      {R"({"grafo":"","pesos":["ia/modelo/../modelo-um-1.wasm"]})",
       R"(arquivo de modelo inválido: "ia/modelo/../modelo-um-1.wasm")"},
      {R"({"grafo":"","pesos":["ia/modelo-2.wasm"]})", "não achei ia/modelo-2.wasm"},
      {R"({"grafo":"","pesos":["ia/modelo-nenhum.wasm"]})", "não achei ia/modelo-nenhum.wasm"},
  };
  size_t n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.corpo);
    auto r = abrir(c.corpo);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(json::parse(r->body), json({{"erro", c.erro}}));
    // The line break at the end of the text makes sure that nothing follows the error in the log.
    EXPECT_EQ(vezesNoLog("IA nativa: não abriu o modelo: " + c.erro + "\n"), 1u);
    auto rel = relatados();
    // n goes up by one for each case, so a missing report or a second one stops the test at the
    // case that caused it.
    ASSERT_EQ(rel.size(), ++n);
    EXPECT_EQ(rel.back().tipo, "ia");
    EXPECT_EQ(rel.back().area, "motor nativo");
    EXPECT_EQ(rel.back().msg, "não abriu o modelo: " + c.erro);
    EXPECT_FALSE(iaAberta());
  }
  // Only the first refused request found a session to close; the others started with none open.
  EXPECT_EQ(vezesNoLog("IA nativa: modelo fechado (outro modelo; 0 blocos"), 1u);
}

TEST_F(RotasIA, OciosoPorNoventaSegundosFecha) {
  fixarRelogio();
  ASSERT_EQ(abrir(abrirTeste)->status, 200);
  // Read before the clock moves, because the check may be over by the time avancar returns.
  int conferidos = ia_teste::conferidos;
  avancar(std::chrono::seconds(91));
  // The 30 seconds are real time, a limit for a slow machine; the idle time itself has already
  // passed on the test's clock.
  ASSERT_TRUE(apoio::esperar([&] { return ia_teste::conferidos > conferidos; }, std::chrono::seconds(30)));
  EXPECT_FALSE(iaAberta());
  EXPECT_EQ(vezesNoLog("IA nativa: modelo fechado (parado; 0 blocos, 0.0 s)"), 1u);

  const std::string x = apoio_ia::ler("x.bin");
  auto r = bloco(x);
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(r->body, "modelo fechado\n");
  // the page opens again and repeats the block
  ASSERT_EQ(abrir(abrirTeste)->status, 200);
  r = bloco(x);
  ASSERT_EQ(r->status, 200);
  EXPECT_TRUE(r->body == apoio_ia::ler("esperado.bin"));
  EXPECT_TRUE(relatados().empty());
}

TEST_F(RotasIA, TemporizadorDuranteUmBlocoNaoFechaEEstadoNaoEspera) {
  fixarRelogio();
  ASSERT_EQ(abrir(abrirTeste)->status, 200);
  // Two signals hold the block in place: entrou says that it has started, and soltar lets it go
  // on. set_value throws when called twice, so only one block may run while the hook is set.
  std::promise<void> entrou, soltar;
  // A plain future cannot be copied, and the hook keeps a copy of the lambda; a shared one can be.
  auto soltarF = soltar.get_future().share();
  ia_teste::duranteBloco = [&, soltarF] {
    entrou.set_value();
    soltarF.wait();
  };
  int disparos = ia_teste::disparos, conferidos = ia_teste::conferidos;
  auto resposta = std::async(std::launch::async, [&] {
    // A client of its own, because cli has to ask for the state while this request is still
    // waiting.
    httplib::Client c = apoio::cliente("127.0.0.1", srv.portaAberta());
    auto r = c.Post("/ia/nativa/bloco", apoio_ia::ler("x.bin"), "application/octet-stream");
    return r ? r->status : -1;
  });
  entrou.get_future().wait();

  // the state answers while the block holds the lock
  json e = estado();
  EXPECT_EQ(e["ok"], true);
  EXPECT_EQ(e["aberta"], true);

  // the opening's timer fires during the run and waits for it
  avancar(std::chrono::seconds(91));
  ASSERT_TRUE(apoio::esperar([&] { return ia_teste::disparos > disparos; }, std::chrono::seconds(30)));
  // The timer has fired but has not looked at the session yet, as the running block still holds
  // the lock.
  EXPECT_EQ(ia_teste::conferidos, conferidos);
  soltar.set_value();
  EXPECT_EQ(resposta.get(), 200);
  ASSERT_TRUE(apoio::esperar([&] { return ia_teste::conferidos > conferidos; }, std::chrono::seconds(30)));
  // The opening is 91 s old by now, but the block ended at the current instant, so the timer finds
  // 0 s of idle time and leaves the session open.
  EXPECT_TRUE(iaAberta()) << "the run was the last use";
  ia_teste::duranteBloco = nullptr;

  // the block's own timer closes it 90 s after the block
  conferidos = ia_teste::conferidos;
  // Exactly 90 s after the block is enough: the limit itself already counts as idle.
  avancar(std::chrono::seconds(90));
  ASSERT_TRUE(apoio::esperar([&] { return ia_teste::conferidos > conferidos; }, std::chrono::seconds(30)));
  EXPECT_FALSE(iaAberta());
  EXPECT_EQ(vezesNoLog("IA nativa: modelo fechado (parado; 1 blocos, "), 1u);
}

TEST_F(RotasIA, FalhaDeTesteDepoisDeNBlocos) {
  ambiente.definir("TAVIK_IA_FALHAR", "3");
  // This router serves nothing. Registering on it reads the variable again and sets the count for
  // the process, which the running server then obeys.
  Roteador outro;
  iaNativaRotas(outro, base);  // read once, at registration
  ambiente.tirar("TAVIK_IA_FALHAR");
  ASSERT_EQ(abrir(abrirTeste)->status, 200);
  const std::string x = apoio_ia::ler("x.bin");
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(bloco(x)->status, 200) << i;
  // With the setting at 3, blocks 1 to 3 run and the fourth is the first to fail.
  auto r = bloco(x);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "falha de teste (TAVIK_IA_FALHAR)\n");
  EXPECT_EQ(vezesNoLog("IA nativa: bloco: falha de teste (TAVIK_IA_FALHAR)\n"), 1u);
  auto rel = relatados();
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_EQ(rel[0].tipo, "ia");
  EXPECT_EQ(rel[0].area, "motor nativo");
  EXPECT_EQ(rel[0].msg, "bloco: falha de teste (TAVIK_IA_FALHAR)");

  // another identity counts from zero
  ASSERT_EQ(abrir(R"({"grafo":"","pesos":["ia/modelo-um-1.wasm","ia/modelo-um-2.wasm"]})")->status, 200);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(bloco(x)->status, 200) << i;
  // The setting is not used up by its first failure: the new model also stops at its fourth block.
  EXPECT_EQ(bloco(x)->status, 500);
}
