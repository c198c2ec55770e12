// Error reports: scrubbing, identity, filing limits, the queue file and the panic guards.
#include "plataforma/relatorios.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <fstream>
#include <thread>

#include "cloud/atualizacao.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "base/log.hpp"
#include "plataforma/recuperar.hpp"
#include "base/relogio.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"

namespace {
// Counts calls of the relatoriosEnviar hook. It is shared by the tests and not reset in SetUp, so
// a test that reads it sets it to zero first; atomic because the send runs on its own thread.
std::atomic<int> envios{0};

// Every test gets its own folders, user and clock; the clock moves two hours per test so the
// filing limit of the hour starts empty.
struct Relatorios : testing::Test {
  std::string pasta = apoio::pastaTemporaria("relatorios");
  std::string base = pasta + "/Tavik";
  // The "+", the space and the parentheses are there on purpose: a path put unquoted into a
  // regular expression would no longer match itself.
  std::string dados = pasta + "/cl+nica (1)/dados";
  // read by the send's own thread too
  std::atomic<relogio::Instante> agora;
  // the variables the scrubbing reads
  apoio::Variaveis ambiente;

  void SetUp() override {
    // Static, because gtest builds a new fixture for each test: the first test runs at now + 2 h,
    // the second at now + 4 h.
    static relogio::Instante inicio = std::chrono::system_clock::now();
    inicio += std::chrono::hours(2);
    agora = inicio;
    // The clock reads the atomic on each call, so a test moves the program's time just by
    // assigning agora.
    relogio::definir([this] { return agora.load(); });
    // An address must be set for reports to be filed at all; the send itself is replaced by the
    // counter below.
    gancho::nuvemServidor = [] { return std::string("http://127.0.0.1:9"); };
    gancho::pastaBase = [this] { return base; };
    gancho::pastaDados = [this] { return dados; };
    gancho::semRelatorios = nullptr;
    gancho::contaComToken = [] { return std::string("conta-1"); };
    gancho::relatoriosEnviar = [] { ++envios; };
    ambiente.definir("HOME", pasta + "/casa/zuvinha");
    ambiente.definir("USERPROFILE", "C:\\Users\\Zé.Silva");
    ambiente.definir("LOCALAPPDATA", "C:\\Users\\Zé.Silva\\AppData\\Local");
    ambiente.definir("USERNAME", "zuvinha");
    logAbrir(pasta + "/tavik.log");
  }
  // The order matters: first end the wait of a marked send, then see its mark gone, and only then
  // take away the clock and the hooks. Some of those lambdas capture this fixture, so a send still
  // running later would reach into a destroyed object.
  void TearDown() override {
    // a send this test marked goes now, not in a later test
    relogio::definir([] { return relogio::Instante::max(); });
    EXPECT_TRUE(apoio::esperar(
        [] {
          // The lock is taken anew for each probe, which leaves the send free to take it between
          // probes and clear its mark.
          std::lock_guard g(relTrava);
          return !relEnvioMarcado();
        },
        std::chrono::seconds(10)));
    relogio::definir(nullptr);
    gancho::nuvemServidor = nullptr;
    gancho::pastaBase = nullptr;
    gancho::pastaDados = nullptr;
    gancho::contaComToken = nullptr;
  }
  // Reads the queue back from its file. It takes relTrava itself, so a test that already holds the
  // lock calls relLer directly.
  relFila fila() {
    std::lock_guard g(relTrava);
    return relLer();
  }
};
}  // namespace

TEST_F(Relatorios, LimpezaTiraPastasUsuarioEDadosPessoais) {
  struct {
    // Text before and after scrubbing. Under a known folder the path may contain spaces, and it
    // swallows what follows it (": negado"), while a closing quote ends it. The user name matches
    // in any letter case but only as a whole word, so "zuvinhas" stays. A URL loses its query and
    // fragment, 98765-4321 is replaced but the eight digits of 1234-5678 are not, and bytes that
    // are not valid UTF-8 are dropped.
    std::string entrada, saida;
  } casos[] = {
      {"C:\\Users\\zuv\\dados.json", "<caminho>"},
      {"abrir " + dados + "/dados.json: negado", "abrir <caminho>"},
      {"em " + dados + "/sub pasta/x.txt", "em <caminho>"},
      {"falhou em C:/Users/Zé.Silva/Documentos/x.pdf", "falhou em <caminho>"},
      {"\"" + base + "/Conta/conta.json\" sumiu", "\"<caminho>\" sumiu"},
      {"Zuvinha abriu; zuvinhas não", "<usuário> abriu; zuvinhas não"},
      {"\\\\servidor\\pasta\\x.db travado", "<caminho> travado"},
      {"file:///tmp/x.html e /var/folders/ab/c", "<caminho> e <caminho>"},
      {"escreva para ana.lima@clinica.com.br", "escreva para <e-mail>"},
      {"blob:http://127.0.0.1:47631/1b2c-3d", "blob:<arquivo>"},
      {"https://exemplo.com/a/b?token=xyz#frag fim", "https://exemplo.com/a/b fim"},
      {"tel 98765-4321 e 1234-5678", "tel <número> e 1234-5678"},
      {"CPF 123.456.789-09", "CPF <número>"},
      {"a\xff\xfe" "b\xc3", "ab"},
      {"  só espaços em volta \n", "só espaços em volta"},
  };
  for (const auto& c : casos) EXPECT_EQ(relLimpar(c.entrada, 500), c.saida) << c.entrada;

  // the folder's text is quoted, never a pattern: "." matches only a dot
  gancho::pastaBase = [] { return std::string("/srv/a.b"); };
  EXPECT_EQ(relLimpar("em /srv/aXb/c", 500), "em /srv/aXb/c");
  EXPECT_EQ(relLimpar("em /srv/a.b/c", 500), "em <caminho>");
  // The same rule for the user name: as a pattern, "a.b" would also match "axb".
  ambiente.definir("USERNAME", "a.b");
  EXPECT_EQ(relLimpar("A.B e axb", 500), "<usuário> e axb");
}

TEST_F(Relatorios, CorteContaPontosDeCodigo) {
  // The ellipsis comes on top of the limit: 600 letters become 500 plus "…".
  EXPECT_EQ(relLimpar(std::string(600, 'a'), 500), std::string(500, 'a') + "…");
  std::string e600, e40;
  for (int i = 0; i < 600; ++i) e600 += "é";
  for (int i = 0; i < 40; ++i) e40 += "é";
  // "é" takes two bytes in UTF-8, so a cut at 40 bytes would keep only 20 letters.
  EXPECT_EQ(relLimpar(e600, 40), e40 + "…");
  // Text exactly at the limit is not cut and gets no ellipsis.
  EXPECT_EQ(relLimpar(std::string(40, 'x'), 40), std::string(40, 'x'));
}

TEST_F(Relatorios, CadaCampoELimpoAntesDeGuardar) {
  // Each argument after the kind carries something private, so a field that skips the scrubbing
  // shows up below.
  relatar("js", "tela de zuvinha", "abriu " + dados + "/x", "em zuvinha.js:1", "placa do ZUVINHA");
  auto f = fila();
  ASSERT_EQ(f.fila.size(), 1u);
  // The raw file text is searched, not only the parsed fields, so a leak in whatever member is
  // found.
  std::string guardado = apoio::lerTudo(arqRelatorios());
  EXPECT_EQ(guardado.find("zuvinha"), std::string::npos) << guardado;
  EXPECT_EQ(guardado.find("ZUVINHA"), std::string::npos);
  EXPECT_EQ(guardado.find("cl+nica"), std::string::npos);
  const relItem& i = f.fila[0];
  EXPECT_EQ(i.area, "tela de <usuário>");
  EXPECT_EQ(i.mensagem, "abriu <caminho>");
  EXPECT_EQ(i.pilha, "em <usuário>.js:1");
  EXPECT_EQ(i.placa, "placa do <usuário>");
  EXPECT_EQ(i.conta, "conta-1");
  EXPECT_EQ(i.versao, TAVIK_VERSAO);
  EXPECT_EQ(i.vezes, 1);
  EXPECT_EQ(i.quando, textoRFC3339(agora.load(), true));
  EXPECT_EQ(i.hash.size(), 16u);
  // the member order is fixed and "conta" stays in the file only
  auto j = ojson::parse(guardado)["fila"][0];
  // ojson keeps members in the order they were written, so this compares the real order in the
  // file.
  std::vector<std::string> chaves;
  for (auto& [k, v] : j.items()) chaves.push_back(k);
  EXPECT_EQ(chaves, (std::vector<std::string>{"hash", "tipo", "area", "mensagem", "pilha", "placa",
                                              "windows", "versao", "vezes", "quando", "conta"}));
  EXPECT_FALSE(i.windows.empty());
  // With false the account is left out of the JSON; the file's copy above has it.
  EXPECT_FALSE(relItemJSON(i, false).contains("conta"));
}

TEST_F(Relatorios, IdentidadeIgnoraNumerosDeLinhaEJuntaRepetidos) {
  // Only clock times and line positions differ (12:34 and 12:35, :10:5 and :11:2), so both give
  // the same hash.
  EXPECT_EQ(relResumo("js", "a", "Erro 12:34 em app.js:10:5", ""),
            relResumo("js", "a", "Erro 12:35 em app.js:11:2", ""));
  EXPECT_NE(relResumo("js", "a", "Erro", ""), relResumo("3d", "a", "Erro", ""));
  // The first three stack lines are "f(…)", "x.cpp:10" and "g(…)"; the line number is ignored, and
  // the differing fourth line does not count.
  EXPECT_EQ(relResumo("js", "a", "m", "f(…)\nx.cpp:10\ng(…)\ny.cpp:20"),
            relResumo("js", "a", "m", "f(…)\nx.cpp:11\ng(…)\nz.cpp:99")) << "only three lines count";

  relatar("js", "a", "Erro 12:34 em app.js:10:5", "", "");
  relatar("js", "a", "Erro 12:35 em app.js:11:2", "", "");
  auto f = fila();
  ASSERT_EQ(f.fila.size(), 1u);
  EXPECT_EQ(f.fila[0].vezes, 2);
  std::string log = apoio::lerTudo(pasta + "/tavik.log");
  size_t linhas = 0;
  // Steps one past each hit to count them all: the repeat raises vezes but writes no second log
  // line.
  for (size_t p = 0; (p = log.find("relatório de erro anotado", p)) != std::string::npos; ++p) ++linhas;
  EXPECT_EQ(linhas, 1u) << log;
}

TEST_F(Relatorios, LimitesDaHoraDaFilaEDoDia) {
  relatar("js", "a", "", "", "");
  // Scrubbing trims the blanks, which leaves this message empty too.
  relatar("js", "a", "   ", "", "");
  EXPECT_TRUE(fila().fila.empty()) << "an empty message is not filed";

  // The bare number keeps these 31 messages distinct, unlike the line positions of the identity
  // test.
  for (int i = 0; i < 31; ++i) relatar("js", "a", "erro número " + std::to_string(i), "", "");
  auto f = fila();
  EXPECT_EQ(f.fila.size(), 30u) << "the 31st new report of the hour is dropped";
  relatar("js", "a", "erro número 3", "", "");
  EXPECT_EQ(fila().fila[3].vezes, 2) << "a duplicate still counts";
  // the clock set back a day: the filings now "in the future" count for no hour
  agora = agora.load() - std::chrono::hours(24);
  // The 30 filings are now 24 hours ahead of the clock. A check for "later than an hour ago" alone
  // would count them and drop this report.
  relatar("js", "a", "depois de atrasar o relógio", "", "");
  EXPECT_EQ(fila().fila.size(), 31u);

  // sent 23 hours ago: dropped; 24 hours ago: queued again
  agora = agora.load() + std::chrono::hours(2);
  {
    // The lock covers reading, changing and writing, so no other holder can change the file in
    // between.
    std::lock_guard g(relTrava);
    relFila x = relLer();
    // The hashes must be read before the queue is cleared. Entries 0 and 1 are "erro número 0" and
    // "erro número 1", filed first.
    x.enviados[x.fila[0].hash] = textoRFC3339(agora.load() - std::chrono::hours(23), true);
    x.enviados[x.fila[1].hash] = textoRFC3339(agora.load() - std::chrono::hours(24), true);
    x.fila.clear();
    ASSERT_TRUE(relGravar(x));
  }
  relatar("js", "a", "erro número 0", "", "");
  relatar("js", "a", "erro número 1", "", "");
  f = fila();
  ASSERT_EQ(f.fila.size(), 1u);
  EXPECT_EQ(f.fila[0].mensagem, "erro número 1");
  EXPECT_EQ(f.fila[0].vezes, 1);

  // at most 50 wait in the queue
  for (int h = 0; h < 3; ++h) {
    agora = agora.load() + std::chrono::hours(2);
    for (int i = 0; i < 30; ++i) relatar("js", "b", "lote " + std::to_string(h) + " " + std::to_string(i), "", "");
  }
  EXPECT_EQ(fila().fila.size(), 50u);
}

TEST_F(Relatorios, DesligadosOuSemServicoNadaEAnotado) {
  gancho::semRelatorios = [] { return true; };
  relatar("js", "a", "m", "", "");
  gancho::semRelatorios = nullptr;
  gancho::nuvemServidor = [] { return std::string(); };
  relatar("js", "a", "m", "", "");
  // No file at all, not even one with an empty queue.
  EXPECT_FALSE(std::filesystem::exists(arqRelatorios()));

  gancho::nuvemServidor = [] { return std::string("http://127.0.0.1:9"); };
  relatar("js", "a", "m", "", "");
  ASSERT_TRUE(std::filesystem::exists(arqRelatorios()));
  relatoriosLimparFila();
  EXPECT_FALSE(std::filesystem::exists(arqRelatorios()));
}

TEST_F(Relatorios, UmEnvioMarcadoPorRajada) {
  envios = 0;
  for (int i = 0; i < 5; ++i) relatar("js", "a", "rajada " + std::to_string(i), "", "");
  // the send waits five seconds of the program's clock, which stands still here
  relogio::definir([t = agora.load() + std::chrono::seconds(4)] { return t; });
  EXPECT_EQ(envios, 0);
  {
    // The inner block releases the lock before the wait below.
    std::lock_guard g(relTrava);
    EXPECT_TRUE(relEnvioMarcado());
  }
  relogio::definir([t = agora.load() + std::chrono::seconds(6)] { return t; });
  ASSERT_TRUE(apoio::esperar([] { return envios > 0; }, std::chrono::seconds(10)));
  // Five reports, one mark, one send.
  EXPECT_EQ(envios, 1);
  // the next report after the send marks a new one
  relatar("js", "a", "depois da rajada", "", "");
  // Released at the end of the body, before TearDown takes the same lock and lets this last send
  // go.
  std::lock_guard g(relTrava);
  EXPECT_TRUE(relEnvioMarcado());
}

TEST_F(Relatorios, ArquivoDanificadoLidoComoVazio) {
  // An ofstream does not create folders, and without this one the damaged file would silently not
  // be written.
  std::filesystem::create_directories(base + "/Conta");
  std::ofstream(arqRelatorios()) << "{\"fila\": [quebrado";
  relatar("js", "a", "depois do dano", "", "");
  auto f = fila();
  ASSERT_EQ(f.fila.size(), 1u);
  EXPECT_EQ(f.fila[0].mensagem, "depois do dano");
}

// Empty segments are skipped, so "//a/b//" gives "/a/b", and a path with no segment gives "/".
TEST(AreaDaRota, DoisPrimeirosSegmentos) {
  struct {
    const char* caminho;
    const char* area;
  } casos[] = {{"/sinc/conflitos/vistos", "/sinc/conflitos"}, {"/", "/"}, {"", "/"},
               {"/dados", "/dados"}, {"/a/b/c", "/a/b"}, {"//a/b//", "/a/b"}};
  for (auto& c : casos) EXPECT_EQ(areaDaRota(c.caminho), c.area) << c.caminho;
}

namespace {
// Not inlined, so the function keeps a stack frame of its own for the test below to find by name.
[[gnu::noinline]] void lancaDaqui(int n) {
  if (n > 0) throw std::runtime_error("quebrou no fundo");
}
}  // namespace

TEST_F(Relatorios, PanicoDeTarefaLogaPilhaEAnota) {
  // The exception stops inside recuperarTarefa; the test simply goes on with the next line.
  recuperarTarefa("teste de tarefa", [] { lancaDaqui(1); });
  std::string log = apoio::lerTudo(pasta + "/tavik.log");
  EXPECT_NE(log.find("pânico em teste de tarefa: quebrou no fundo\n"), std::string::npos) << log;
  EXPECT_NE(log.find("(anonymous namespace)::lancaDaqui(int)\n\t"), std::string::npos)
      << "the throw site, demangled: " << log;
  auto f = fila();
  ASSERT_EQ(f.fila.size(), 1u);
  const relItem& i = f.fila[0];
  EXPECT_EQ(i.tipo, relTipoPrograma);
  EXPECT_EQ(i.area, "teste de tarefa");
  EXPECT_EQ(i.mensagem, "quebrou no fundo");
  // The stack starts at the throw site, with no frames of the guard or the C++ runtime before it.
  // The log keeps "(int)", the report has "(…)" instead.
  EXPECT_TRUE(i.pilha.starts_with("(anonymous namespace)::lancaDaqui(…)\n")) << i.pilha;
  // The last line has no newline after it, hence the + 1.
  size_t linhas = std::count(i.pilha.begin(), i.pilha.end(), '\n') + 1;
  EXPECT_LE(linhas, 40u);
  EXPECT_EQ(i.pilha.find("0x"), std::string::npos) << "no addresses: " << i.pilha;
  EXPECT_EQ(i.pilha.find("(int)"), std::string::npos) << "no argument lists";

  // something that is not a std::exception is still named
  recuperarTarefa("outra tarefa", [] { throw 42; });
  EXPECT_NE(apoio::lerTudo(pasta + "/tavik.log").find("pânico em outra tarefa: exceção int"),
            std::string::npos);
}

// The program fills in its build number: a report says which build failed.
TEST(RelatoriosPrograma, OBuildVaiNoRelatorio) {
  apoio::Tavik t;
  ASSERT_TRUE(t.iniciar({{"TAVIK_NUVEM", "http://127.0.0.1:9"}})) << t.log();
  httplib::Client c = apoio::cliente("127.0.0.1", t.porta);
  auto r = c.Post("/conta/erro", {{"X-Tavik", t.segredo()}}, R"({"tipo":"js","area":"agenda","mensagem":"quebrou"})",
                  "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto fila = json::parse(apoio::lerTudo(t.base() + "/Conta/relatorios.json"), nullptr, false);
  ASSERT_EQ(fila["fila"].size(), 1u) << fila;
  EXPECT_EQ(fila["fila"][0]["mensagem"], "quebrou");
  // buildAtual() runs here in the test's process, so the number is compared across two separately
  // started programs.
  EXPECT_EQ(fila["fila"][0]["build"], buildAtual());
}
