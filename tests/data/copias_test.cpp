// Local backups over HTTP against a real server on loopback: the routes "/backup" and "/copias/"
// with the folder state, the clock and the error reports under the test's control.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "data/copias.hpp"
#include "data/copias_pastas.hpp"
#include "data/ganchos_dados.hpp"
#include "data/pasta_conta.hpp"
#include "base/computador.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "plataforma/relatorios.hpp"
#include "base/relogio.hpp"
#include "base/servidor.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/documentos.hpp"
#include "tests/apoio/hora_local.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/data/apoio_dados.hpp"

namespace fs = std::filesystem;

namespace {
// 1 << 20 is 1,048,576 bytes. SetUp hands this value to the server through the environment, and
// the bodies meant to get a 413 are built from it, so the two sides move together.
const long long limiteDoTeste = 1 << 20;  // TAVIK_LIMITE_COPIA of this binary

// A local date and time as the injected clock gives it.
relogio::Instante quando(int a, int m, int d, int h = 12, int min = 0) {
  // std::tm counts years from 1900 and months from 0: 7 March 2025 is stored as tm_year 125 and
  // tm_mon 2.
  std::tm tm{};
  tm.tm_year = a - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = min;
  return apoio::instanteLocal(tm);
}

// Builds a small backup that is not protected by the password. extra goes after the brace that
// closes "dados" and before the last one, so it must be empty or start with a comma, as
// ",\"outra\":2" does.
std::string aberta(const std::string& extra = "") {
  return "{\"formato\":\"tavik-backup\",\"versao\":1,\"dados\":{\"patients\":{\"p1\":{\"nome\":\"Zé\"}}}" +
         extra + "}";
}
// The protected form carries its data as one string. dados is pasted in without escaping, so it
// must hold no quote or backslash; another value gives a body that a test can tell apart on disk.
std::string protegida(const std::string& dados = "QUJDREVGR0g=") {
  return "{\"formato\":\"tavik-backup-cripto\",\"versao\":1,\"iv\":\"AAAAAAAAAAAAAAAA\",\"dados\":\"" +
         dados + "\"}";
}

// With the error_code form a folder that cannot be opened gives an empty set instead of an
// exception, so a test can expect {} where nothing was written. Temporary files are listed too: an
// exact comparison also shows that none was left behind.
std::set<std::string> nomes(const std::string& pasta) {
  std::set<std::string> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(caminhoFs(pasta), ec)) r.insert(textoDoCaminho(e.path().filename()));
  return r;
}

// One call of gancho::relatar as the fixture records it. The fields keep the order of the hook's
// arguments, because they are filled by position.
struct Relatorio {
  std::string tipo, area, mensagem, pilha, placa;
};

// One server for the whole binary: the routes under test behind nothing but the router.
struct Servico {
  Servidor srv;
  Roteador rot;
  int porta = 0;
  Servico() {
    // The routes go into the router before the server starts, so the first request already finds
    // them.
    backupRota(rot);
    copiasRotas(rot);
    // Port 0 asks the system for a free port, which portaAberta then tells. EXPECT is used because
    // gtest's ASSERT macros cannot be used in a constructor.
    EXPECT_TRUE(srv.abrir("127.0.0.1", 0));
    porta = srv.portaAberta();
    srv.iniciar([this](Pedido& p, Resposta& r) { rot.servir(p, r); });
  }
};

Servico& servico() {
  // Built by the first test that asks for it and not deleted: the handler given to the server
  // keeps a pointer to this object, which must therefore last as long as requests can arrive.
  static Servico* s = new Servico;
  return *s;
}

// Each test gets its own temporary home, data folder and open account, while the server is shared.
// The routes learn the folders from the environment and the published PcEstado, so a test steers
// them by changing those and not by passing arguments.
struct Copias : testing::Test {
  std::string raiz, casa, base, dados;
  // Filled by the hook while a request is served; the tests read it after the answer has arrived.
  std::vector<Relatorio> relatorios;
  // The injected clock reads this member at each call, so a test moves time just by assigning to
  // it. The default gives files named tavik-2025-03-07.json and the time "2025-03-07T10:30" in the
  // state.
  relogio::Instante agora = quando(2025, 3, 7, 10, 30);
  std::unique_ptr<httplib::Client> cli;

  // the environment the folders are read from, given back after each test
  apoio::Variaveis ambiente;
  // Optional because it needs the path of casa, which SetUp only knows after making the temporary
  // folder.
  std::optional<apoio::Documentos> pastaDocumentos;

  void SetUp() override {
    // Set before servico() is called below, so even the first test starts the server with the cap
    // already in the environment.
    ambiente.definir("TAVIK_LIMITE_COPIA", std::to_string(limiteDoTeste).c_str());
    raiz = apoio::pastaTemporaria("copias");
    casa = raiz + "/casa";
    fs::create_directories(casa);
    ambiente.definir("HOME", casa.c_str());
    ambiente.definir("XDG_CONFIG_HOME", (casa + "/.config").c_str());
    pastaDocumentos.emplace(casa + "/Documents");
    // A OneDrive variable of the machine running the tests could make the documents folder count
    // as synchronised and send the copies to the data folder, so the three are removed.
    for (auto v : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) ambiente.tirar(v);
    base = raiz + "/base";
    abrirConta("abc");
    // This lambda and the next capture the fixture, so TearDown must detach them before the
    // fixture goes away.
    relogio::definir([this] { return agora; });
    gancho::relatar = [this](const std::string& t, const std::string& a, const std::string& m,
                             const std::string& p, const std::string& pl) {
      relatorios.push_back({t, a, m, p, pl});
    };
    cli = std::make_unique<httplib::Client>(apoio::cliente("127.0.0.1", servico().porta));
  }

  void TearDown() override {
    relogio::definir({});
    gancho::relatar = nullptr;
    // Cleared here as well because a failed ASSERT leaves the test before its own line that clears
    // the hook, and the role would then apply to the next test.
    gancho::papelDoPedido = nullptr;
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }

  // Publishes an open account whose data folder is base/Contas/<conta>, and keeps dados equal to
  // that folder so that the tests can build paths from it.
  void abrirConta(const std::string& conta) {
    PcEstado e;
    e.modo = 2;
    e.base = base;
    e.conta = conta;
    e.pasta = dados = base + "/Contas/" + conta;
    e.perfil = dados;
    pcPublicar(e);
    fs::create_directories(dados);
  }

  // The account is fixed in the path, so this holds only while "abc" is open; the tests without
  // accounts spell out their own folder.
  std::string documentos() const { return casa + "/Documents/Tavik/Contas/abc/Cópias de segurança"; }

  httplib::Result postar(const std::string& corpo) { return cli->Post("/backup", corpo, "application/json"); }

  // Checks the status and type on each call, so the tests look only at the fields. It uses EXPECT
  // because an ASSERT can only stand in a function that returns void; a body that is not JSON
  // makes parse throw, which also fails the test.
  json estado() {
    auto r = cli->Get("/copias/estado");
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    return json::parse(r->body);
  }

  httplib::Result escolher(const json& corpo) {
    return cli->Post("/copias/destino", corpo.dump(), "application/json");
  }
};

TEST_F(Copias, NoventaDiasDeixamOQueAPodaGuarda) {
  for (int i = 0; i < 90; ++i) {
    // Steps of 24 hours from noon keep the date right even if summer time shifts the hour by one.
    // i = 89 is 31 March, since 31 + 28 + 31 = 90. The posts are the only calls made, so the
    // pruning has to happen as part of them.
    agora = quando(2025, 1, 1) + std::chrono::days(i);
    auto r = postar(aberta());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    ASSERT_EQ(r->body, "ok");
  }
  // the 14 newest (18 to 31 March), then the Sunday of each of the 8 ISO weeks before them;
  // 17 March is a Monday of a week already covered
  std::set<std::string> esperados = {
      "tavik-2025-01-26.json", "tavik-2025-02-02.json", "tavik-2025-02-09.json", "tavik-2025-02-16.json",
      "tavik-2025-02-23.json", "tavik-2025-03-02.json", "tavik-2025-03-09.json", "tavik-2025-03-16.json"};
  // to_string does not pad with zeros, which is fine here because d starts at 18. With the 8
  // Sundays this makes 22 names.
  for (int d = 18; d <= 31; ++d) esperados.insert("tavik-2025-03-" + std::to_string(d) + ".json");
  EXPECT_EQ(nomes(documentos()), esperados);
}

// The clock stands still, so both posts get the same file name. Comparing the whole text shows
// that the second body took the place of the first and was not joined to it.
TEST_F(Copias, SegundoPostDoDiaSubstituiOArquivo) {
  ASSERT_EQ(postar(aberta())->body, "ok");
  ASSERT_EQ(postar(aberta(",\"outra\":2"))->body, "ok");
  EXPECT_EQ(nomes(documentos()), std::set<std::string>{"tavik-2025-03-07.json"});
  EXPECT_EQ(apoio::lerTudo(documentos() + "/tavik-2025-03-07.json"), aberta(",\"outra\":2"));
}

// Calls copiasPodar directly with paths that need not exist: it decides from the names which files
// should go and returns them.
TEST_F(Copias, PodaPorSemanasISO) {
  auto dias = [](std::vector<std::string> datas) {
    std::vector<std::string> r;
    for (auto& d : datas) r.push_back("/x/tavik-" + d + ".json");
    return r;
  };
  // The monthly case shows the count: of 24 files the 14 newest reach back to 2024-11-15, the next
  // 8 weeks that have a file reach back to 2024-03-15, and only January and February 2024 are left
  // to delete.
  struct Caso {
    const char* nome;
    std::vector<std::string> arquivos, apagados;
  } casos[] = {
      {"até 14 nada sai", dias({"2025-01-01", "2025-01-02", "2025-01-03"}), {}},
      // 15 days in a row ending on a Tuesday: the oldest, a Monday, shares the week of a kept day
      {"o 15º sai quando sua semana já está coberta",
       dias({"2025-03-17", "2025-03-18", "2025-03-19", "2025-03-20", "2025-03-21", "2025-03-22", "2025-03-23",
             "2025-03-24", "2025-03-25", "2025-03-26", "2025-03-27", "2025-03-28", "2025-03-29", "2025-03-30",
             "2025-03-31"}),
       dias({"2025-03-17"})},
      {"o 15º fica quando sua semana não está coberta",
       dias({"2025-03-16", "2025-03-18", "2025-03-19", "2025-03-20", "2025-03-21", "2025-03-22", "2025-03-23",
             "2025-03-24", "2025-03-25", "2025-03-26", "2025-03-27", "2025-03-28", "2025-03-29", "2025-03-30",
             "2025-03-31"}),
       {}},
      // one file a month: weeks without backups do not use up the 8
      {"semanas vazias não contam",
       dias({"2024-01-15", "2024-02-15", "2024-03-15", "2024-04-15", "2024-05-15", "2024-06-15",
             "2024-07-15", "2024-08-15", "2024-09-15", "2024-10-15", "2024-11-15", "2024-12-15",
             "2025-01-15", "2025-02-15", "2025-03-15", "2025-04-15", "2025-05-15", "2025-06-15",
             "2025-07-15", "2025-08-15", "2025-09-15", "2025-10-15", "2025-11-15", "2025-12-15"}),
       dias({"2024-01-15", "2024-02-15"})},
      // 2024-12-30 (Monday) opens ISO week 1 of 2025, with 2025-01-01 among the newest
      {"a semana ISO atravessa o ano",
       dias({"2024-12-30", "2025-01-01", "2025-01-09", "2025-01-10", "2025-01-11", "2025-01-12", "2025-01-13",
             "2025-01-14", "2025-01-15", "2025-01-16", "2025-01-17", "2025-01-18", "2025-01-19", "2025-01-20",
             "2025-01-21"}),
       dias({"2024-12-30"})},
      {"nomes que não são datas ficam e não contam",
       {"/x/tavik-2025-02-30.json", "/x/tavik-abcd-ef-gh.json", "/x/tavik-2025-1-01.json"},
       {}},
  };
  for (auto& c : casos) {
    auto apagar = copiasPodar(c.arquivos);
    // The order of the returned list is not part of what is tested, so it is sorted first; the
    // expected lists must be written in ascending order.
    std::sort(apagar.begin(), apagar.end());
    EXPECT_EQ(apagar, c.apagados) << c.nome;
  }
}

TEST_F(Copias, RecusasDoPostSemGravarNada) {
  ASSERT_EQ(postar(aberta())->body, "ok");
  const std::string anterior = apoio::lerTudo(documentos() + "/tavik-2025-03-07.json");
  // The clock moves to the next day so that a body stored by mistake would show up as a second
  // file name, and not hide behind the name of the good one.
  agora = quando(2025, 3, 8);
  // The 5000 letters make the text long enough for byte 100 to fall inside the "nota" string,
  // where one case puts a closing quote and a control byte.
  const std::string doc = aberta(",\"nota\":\"" + std::string(5000, 'x') + "\"");
  const std::string incompleta(
      "a cópia chegou incompleta e não foi gravada; as cópias anteriores continuam guardadas");
  const std::string grande(
      "a cópia ficou grande demais e não foi gravada; as cópias anteriores continuam guardadas");
  // relata marks the refusals that must also reach gancho::relatar: a body that looks like a
  // backup but came damaged or too large. Bodies without the format word, and one of only 19 bytes
  // that has it, are answered "cópia inválida" and are not reported.
  struct Caso {
    const char* nome;
    std::string corpo;
    int status;
    std::string resposta;
    bool relata;
  } casos[] = {
      {"cortado no meio", doc.substr(0, doc.size() / 2), 400, incompleta, true},
      {"lixo no meio", doc.substr(0, 100) + "\"\x01" + doc.substr(100), 400, incompleta, true},
      {"dois documentos", doc + doc, 400, incompleta, true},
      {"19 bytes", "{\"tavik-backup\":1}\n", 400, "cópia inválida", false},
      {"JSON sem a palavra do formato", "{\"formato\":\"outra-coisa\",\"n\":1}", 400, "cópia inválida",
       false},
      {"cortado e sem a palavra", "{\"formato\":\"outra", 400, "cópia inválida", false},
      {"maior que o limite", aberta(",\"n\":\"" + std::string(limiteDoTeste, 'x') + "\""), 413, grande, true},
  };
  for (auto& c : casos) {
    // Emptied for each case, so the count below belongs to this post alone.
    relatorios.clear();
    auto r = postar(c.corpo);
    ASSERT_TRUE(r) << c.nome;
    EXPECT_EQ(r->status, c.status) << c.nome;
    // The HTTP answer ends in a line break, while the same sentence inside the report does not.
    EXPECT_EQ(r->body, c.resposta + "\n") << c.nome;
    ASSERT_EQ(relatorios.size(), c.relata ? 1u : 0u) << c.nome;
    if (c.relata) {
      EXPECT_EQ(relatorios[0].tipo, relTipoPrograma);
      EXPECT_EQ(relatorios[0].area, "cópia de segurança");
      EXPECT_EQ(relatorios[0].mensagem, "a cópia automática não gravou: " + c.resposta);
      EXPECT_EQ(relatorios[0].pilha, "");
    }
    EXPECT_EQ(nomes(documentos()), std::set<std::string>{"tavik-2025-03-07.json"}) << c.nome;
  }
  EXPECT_EQ(apoio::lerTudo(documentos() + "/tavik-2025-03-07.json"), anterior);
}

TEST_F(Copias, CorpoSemTamanhoAlemDoLimiteParaNoLimite) {
  // chunked: no declared length, so the reading itself must stop at the cap
  long long enviados = 0;
  auto r = cli->Post(
      "/backup",
      [&](size_t, httplib::DataSink& saida) {
        // The first piece opens a backup with the right format word and the later ones only
        // lengthen a string that is not closed. The answer must be 413 for the size, not 400 for
        // the incomplete JSON.
        std::string pedaco =
            enviados == 0 ? "{\"formato\":\"tavik-backup\",\"d\":\"" : std::string(65536, 'A');
        enviados += (long long)pedaco.size();
        saida.write(pedaco.data(), pedaco.size());
        // The body ends only after 1,248,576 bytes, well past the cap: the opening piece and 20
        // pieces of 65,536 are needed. The server therefore cannot come to the end of the body
        // while still within the limit.
        if (enviados > limiteDoTeste + 200000) saida.done();
        return true;
      },
      "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(nomes(documentos()), std::set<std::string>{});
  ASSERT_EQ(relatorios.size(), 1u);
}

TEST_F(Copias, FalhaDeDiscoDa500EMantemAAnterior) {
  ASSERT_EQ(postar(aberta())->body, "ok");
  // Makes the writing step fail on purpose. ambiente puts the variable back after the test, so the
  // failure does not reach the next one.
  ambiente.definir("TAVIK_TESTE_FALHA", "copias.escrever:erro");
  auto r = postar(aberta(",\"x\":1"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_NE(r->body.find("falha de teste"), std::string::npos) << r->body;
  EXPECT_EQ(relatorios.size(), 1u);
  // The failed write was for the same day, so the first file must keep both its name and its text,
  // with no temporary beside it.
  EXPECT_EQ(nomes(documentos()), std::set<std::string>{"tavik-2025-03-07.json"});
  EXPECT_EQ(apoio::lerTudo(documentos() + "/tavik-2025-03-07.json"), aberta());
}

TEST_F(Copias, MetodoContaERecepcao) {
  auto get = cli->Get("/backup");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->body, "use POST\n");

  // A request with this role gets the usual "ok" but nothing is stored, which is why the file
  // itself is checked and not just the answer.
  gancho::papelDoPedido = [](const Pedido&) { return std::string("recepcao"); };
  auto rec = postar(aberta());
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->body, "ok");
  EXPECT_FALSE(fs::exists(documentos() + "/tavik-2025-03-07.json"));
  // Cleared so that the next post is judged as an ordinary one and meets the refusal for having no
  // account open.
  gancho::papelDoPedido = nullptr;

  pcPublicar(apoio::estadoSemConta(base));
  auto semConta = postar(aberta());
  ASSERT_TRUE(semConta);
  EXPECT_EQ(semConta->status, 409);
  EXPECT_EQ(semConta->body,
            "Entre na sua conta do Tavik antes: nenhuma conta está aberta neste computador.\n");
}

TEST_F(Copias, TemporariosVelhosSaemNaProximaCopia) {
  // The ages of the temporaries come from the real file times, so the clock must tell the real
  // time here; with the fixed date of the fixture they would make no sense.
  agora = std::chrono::system_clock::now();
  std::string velho = documentos() + "/.copia-velho.tmp", novo = documentos() + "/.copia-novo.tmp";
  apoio::escreverArquivo(velho, "x");
  apoio::escreverArquivo(novo, "x");
  // last_write_time takes a time of the file clock, not of system_clock. Seven hours is old enough
  // to be removed, while the file just written may belong to a copy still being made and must
  // stay.
  fs::last_write_time(caminhoFs(velho), fs::file_time_type::clock::now() - std::chrono::hours(7));
  ASSERT_EQ(postar(aberta())->body, "ok");
  EXPECT_FALSE(fs::exists(caminhoFs(velho)));
  EXPECT_TRUE(fs::exists(caminhoFs(novo)));
}

TEST_F(Copias, PastaDasCopias) {
  // the documents folder by default; the data folder when the documents are in OneDrive
  EXPECT_EQ(apoio::nativo(estado()["documentos"]), apoio::nativo(documentos()));
  EXPECT_EQ(estado()["oneDrive"], false);
  // Pointing the variable at the documents folder puts that folder inside OneDrive, so the copies
  // go to the account's data folder and the state says so.
  ambiente.definir("OneDrive", (casa + "/Documents").c_str());
  EXPECT_EQ(apoio::nativo(pastaBackups()), apoio::nativo(dados + "/Cópias de segurança"));
  EXPECT_EQ(estado()["oneDrive"], true);
  ASSERT_EQ(postar(aberta())->body, "ok");
  EXPECT_TRUE(fs::exists(caminhoFs(dados + "/Cópias de segurança/tavik-2025-03-07.json")));
  ambiente.tirar("OneDrive");

  // a documents folder that cannot be written: the data folder, and the log says so (Windows
  // never gives a documents folder that is not one: its own check sends the program elsewhere)
  if (fs::path::preferred_separator != '/') return;
  fs::remove_all(casa + "/Documents");
  // An ordinary file where the folder should be makes creating subfolders fail for any user, root
  // included, which taking away permissions would not.
  std::ofstream(casa + "/Documents") << "não é uma pasta";
  std::string log = raiz + "/tavik.log";
  ASSERT_TRUE(logAbrir(log));
  EXPECT_EQ(pastaBackupsPronta(), dados + "/Cópias de segurança");
  // The log is closed before it is read, so that its lines are on disk.
  logFechar();
  EXPECT_NE(apoio::lerTudo(log).find("cópias em " + dados + "/Cópias de segurança (não consegui usar " +
                                     documentos() + ": "),
            std::string::npos)
      << apoio::lerTudo(log);
}

// Pins the rules of the comparison: upper and lower case are equal, a final slash does not matter,
// ".." is resolved, and blank roots are skipped. Whole path parts must match, so /home/u/OneDriveX
// is not inside /home/u/OneDrive.
TEST_F(Copias, DentroDoOneDrive) {
  struct Caso {
    std::string caminho;
    std::vector<std::string> raizes;
    bool dentro;
  } casos[] = {
      {"/home/u/OneDrive/Documentos/Tavik", {"/home/u/OneDrive"}, true},
      {"/home/u/OneDrive", {"/home/u/OneDrive/"}, true},
      {"/home/u/onedrive/x", {"/home/u/OneDrive"}, true},
      {"/home/u/OneDriveX/Tavik", {"/home/u/OneDrive"}, false},
      {"/home/u/Documentos/Tavik", {"", "  ", "/home/u/OneDrive"}, false},
      {"/home/u/a/../OneDrive/Tavik", {"/home/u/OneDrive"}, true},
      {"", {"/home/u/OneDrive"}, false},
      {"/qualquer", {"/"}, true},
  };
  for (auto& c : casos) EXPECT_EQ(dentroDoOneDrive(c.caminho, c.raizes), c.dentro) << c.caminho;
}

TEST_F(Copias, SubpastaDaContaNoDestino) {
  // The subfolder is "conta-" and the first 12 digits of the SHA-256 of "tavik-copias:" plus the
  // account, so the account itself does not appear in the folder name.
  EXPECT_EQ(*subpastaDaConta("abc"), "conta-" + apoio::sha256DoOpenssl("tavik-copias:abc").substr(0, 12));
  // An empty account means no subfolder and the copies go straight into the shared folder, while
  // "-" has no valid place at all: here it gives no value, and pastaDoDestinoDe turns that into an
  // empty path.
  EXPECT_EQ(*subpastaDaConta(""), "");
  EXPECT_FALSE(subpastaDaConta("-"));
  EXPECT_EQ(pastaDoDestinoDe("/d", ""), "/d/Tavik - cópias de segurança");
  EXPECT_EQ(pastaDoDestinoDe("", "abc"), "");
  EXPECT_EQ(pastaDoDestinoDe("/d", "-"), "");
}

TEST_F(Copias, SegundaCopiaProtegidaEPastaQueSome) {
  std::string d = raiz + "/pendrive";
  fs::create_directories(d);
  // The spaces around the path and its final slash must be dropped: the answer below names the
  // plain folder.
  auto esc = escolher({{"caminho", "  " + d + "/ "}});
  ASSERT_TRUE(esc);
  ASSERT_EQ(esc->status, 200) << esc->body;
  EXPECT_EQ(json::parse(esc->body), (json{{"destino", apoio::nativo(d)}}));
  std::string alvo = *subpastaDaConta("abc");
  std::string naConta = d + "/Tavik - cópias de segurança/" + alvo;
  EXPECT_TRUE(fs::is_directory(caminhoFs(naConta)));
  EXPECT_EQ(nomes(naConta), std::set<std::string>{});  // the write test left nothing

  ASSERT_EQ(postar(protegida())->body, "ok");
  EXPECT_EQ(apoio::lerTudo(naConta + "/tavik-2025-03-07.json"), protegida());
  json e = estado();
  EXPECT_EQ(e["destino"], apoio::nativo(d));
  EXPECT_EQ(e["ultima"], "2025-03-07T10:30");
  EXPECT_EQ(e["erro"], "");
  // The file is compared to the byte, so its layout is part of the test. The error shown in the
  // state is not among its members.
  EXPECT_EQ(apoio::lerTudo(dados + "/copias.json"),
            "{\n \"destino\": " + json(apoio::nativo(d)).dump() + ",\n \"ultima\": \"2025-03-07T10:30\"\n}");

  // an open backup stays home, and the last good copy is still shown
  agora = quando(2025, 3, 8, 9, 0);
  ASSERT_EQ(postar(aberta())->body, "ok");
  e = estado();
  EXPECT_EQ(e["erro"], "a cópia não foi para a segunda pasta porque não está protegida pela senha");
  EXPECT_EQ(e["ultima"], "2025-03-07T10:30");
  EXPECT_FALSE(fs::exists(caminhoFs(naConta + "/tavik-2025-03-08.json")));

  // the pen drive is pulled out: the post still stores the main copy and says "ok"
  fs::remove_all(d);
  // Another day and another payload, so the file checked below can only come from this post.
  agora = quando(2025, 3, 9, 9, 0);
  auto r = postar(protegida("WFla"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(apoio::lerTudo(documentos() + "/tavik-2025-03-09.json"), protegida("WFla"));
  e = estado();
  EXPECT_EQ(e["erro"], "não encontrei a pasta " + apoio::nativo(d) + " (o pendrive ou o disco está desligado?)");
  EXPECT_EQ(e["ultima"], "2025-03-07T10:30");
  // The destination must not be created again: with the drive unplugged, that would put the copies
  // on the computer's own disk where the user believes the pen drive is.
  EXPECT_FALSE(fs::exists(d));
}

TEST_F(Copias, SemContasASegundaCopiaVaiDiretoParaAPasta) {
  PcEstado e;
  e.modo = 1;
  // Without accounts the data folder is the base itself, and neither of the two copy folders below
  // has a part for the account.
  e.base = e.pasta = e.perfil = dados = base;
  pcPublicar(e);
  std::string d = raiz + "/disco";
  fs::create_directories(d);
  ASSERT_EQ(escolher({{"caminho", d}})->status, 200);
  ASSERT_EQ(postar(protegida())->body, "ok");
  EXPECT_EQ(apoio::lerTudo(casa + "/Documents/Tavik/Cópias de segurança/tavik-2025-03-07.json"), protegida());
  EXPECT_EQ(apoio::lerTudo(d + "/Tavik - cópias de segurança/tavik-2025-03-07.json"), protegida());
  // the shared folder is this build's own: it is not listed twice as "destino-antes"
  auto l = cli->Get("/copias/lista");
  ASSERT_TRUE(l);
  std::set<std::string> onde;
  for (auto& c : json::parse(l->body)) onde.insert(c["onde"]);
  EXPECT_EQ(onde, (std::set<std::string>{"documentos", "destino"}));
}

TEST_F(Copias, EscolhaDoDestino) {
  std::string d = raiz + "/destino";
  fs::create_directories(d);
  const std::string rede =
      " é de outro computador da rede: as cópias com os dados dos pacientes vão para lá. Confirme na tela "
      "para "
      "usar esta pasta.\n";
  struct Caso {
    const char* nome;
    std::string corpo;
    int status;
    std::string resposta;
  };
  // A vector, because Linux adds two cases. "vazio desliga" must stay last: the check of
  // copias.json after the loop expects the destination it leaves behind.
  std::vector<Caso> casos = {
      {"pasta de rede sem confirmar", json{{"caminho", "\\\\servidor\\copias"}}.dump(), 409,
       "A pasta \\\\servidor\\copias" + rede},
      {"caminho relativo", json{{"caminho", "copias"}}.dump(), 400,
       "escolha uma pasta completa, por exemplo D:\\ ou C:\\Users\\voce\\OneDrive\n"},
      {"pasta que não existe", json{{"caminho", d + "/nao"}}.dump(), 400,
       "a pasta " + apoio::nativo(d + "/nao") + " não existe\n"},
      {"corpo que não é JSON", "{caminho", 400, "pedido inválido\n"},
      {"tipo errado", json{{"caminho", 3}}.dump(), 400, "pedido inválido\n"},
      {"corpo grande demais", json{{"caminho", std::string(70000, 'a')}}.dump(), 400, "pedido inválido\n"},
      {"vazio desliga", json{{"caminho", ""}}.dump(), 200, "{\"destino\":\"\"}\n"},
  };
  // a path that starts with two slashes names another computer on Linux; on Windows that is "\\"
  if (fs::path::preferred_separator == '/') {
    // Put near the start and not at the end, so that the case that clears the destination still
    // runs last. Once confirmed, the path with two slashes is stored with one.
    casos.insert(casos.begin() + 1,
                 {{"barras duplas sem confirmar", json{{"caminho", "/" + d}}.dump(), 409, "A pasta /" + d + rede},
                  {"barras duplas confirmadas", json{{"caminho", "/" + d}, {"rede", true}}.dump(), 200,
                   "{\"destino\":\"" + d + "\"}\n"}});
  }
  for (auto& c : casos) {
    auto r = cli->Post("/copias/destino", c.corpo, "application/json");
    ASSERT_TRUE(r) << c.nome;
    EXPECT_EQ(r->status, c.status) << c.nome;
    EXPECT_EQ(r->body, c.resposta) << c.nome;
  }
  // Turning the destination off leaves an empty "destino" in the file, and no "ultima", since no
  // copy was made in this test.
  EXPECT_EQ(apoio::lerTudo(dados + "/copias.json"), "{\n \"destino\": \"\"\n}");
  auto get = cli->Get("/copias/destino");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);

  // no account open: no account subfolder to write into
  PcEstado e;
  e.modo = 3;
  e.base = base;
  e.pasta = e.perfil = dados;
  pcPublicar(e);
  auto semConta = escolher({{"caminho", d}});
  ASSERT_TRUE(semConta);
  EXPECT_EQ(semConta->status, 409);
}

TEST_F(Copias, ListaLeituraEApagarAbertas) {
  std::string d = raiz + "/destino";
  fs::create_directories(d);
  ASSERT_EQ(escolher({{"caminho", d}})->status, 200);
  // documentos: an open copy; the account's subfolder: a protected one; the shared folder from
  // before accounts were separated: one of each
  agora = quando(2025, 3, 5);
  ASSERT_EQ(postar(aberta())->body, "ok");
  agora = quando(2025, 3, 6);
  ASSERT_EQ(postar(protegida())->body, "ok");
  // These two files are written by hand because the routes now store into the account's subfolder
  // and would not put them here.
  std::string antes = d + "/Tavik - cópias de segurança";
  std::ofstream(antes + "/tavik-2025-03-06.json") << protegida("QQ==");
  std::ofstream(antes + "/tavik-2025-03-04.json") << aberta();

  auto l = cli->Get("/copias/lista");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->get_header_value("Content-Type"), "application/json");
  // Newest day first, and on the same day by the name of the place. The open copy of 4 March in
  // the shared folder is left out, and the open one of 5 March exists only in the documents folder
  // because only protected copies go to the second one.
  json esperado = json::array({
      {{"onde", "destino"},
       {"nome", "tavik-2025-03-06.json"},
       {"tam", protegida().size()},
       {"protegida", true}},
      {{"onde", "destino-antes"},
       {"nome", "tavik-2025-03-06.json"},
       {"tam", protegida("QQ==").size()},
       {"protegida", true}},
      {{"onde", "documentos"},
       {"nome", "tavik-2025-03-06.json"},
       {"tam", protegida().size()},
       {"protegida", true}},
      {{"onde", "documentos"},
       {"nome", "tavik-2025-03-05.json"},
       {"tam", aberta().size()},
       {"protegida", false}},
  });
  EXPECT_EQ(json::parse(l->body), esperado);

  auto a = cli->Get("/copias/arquivo?onde=documentos&nome=tavik-2025-03-05.json");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(a->body, aberta());
  auto parte = cli->Get("/copias/arquivo?onde=destino&nome=tavik-2025-03-06.json", {{"Range", "bytes=2-12"}});
  ASSERT_TRUE(parte);
  EXPECT_EQ(parte->status, 206);
  // Both ends of a Range count, so bytes 2 to 12 are 11 bytes.
  EXPECT_EQ(parte->body, protegida().substr(2, 11));
  // A name of the wrong form or an unknown place is refused with 400 before it is looked for; 404
  // is for a well-formed name with no file behind it.
  struct Caso {
    std::string consulta;
    int status;
  } casos[] = {
      {"onde=documentos&nome=../copias.json", 400},
      {"onde=documentos&nome=tavik-2025-3-05.json", 400},
      {"onde=outro&nome=tavik-2025-03-05.json", 400},
      {"onde=destino-antes&nome=tavik-2025-03-04.json", 400},  // open: not for this account
      {"onde=documentos&nome=tavik-2025-01-01.json", 404},
  };
  for (auto& c : casos) {
    auto r = cli->Get("/copias/arquivo?" + c.consulta);
    ASSERT_TRUE(r) << c.consulta;
    EXPECT_EQ(r->status, c.status) << c.consulta;
  }

  auto apagar = cli->Post("/copias/apagar-abertas", "", "text/plain");
  ASSERT_TRUE(apagar);
  EXPECT_EQ(apagar->status, 200);
  // Two files: the open copy of 5 March in the documents folder and that of 4 March in the shared
  // folder, which goes although the list did not show it.
  EXPECT_EQ(json::parse(apagar->body), (json{{"apagadas", 2}}));
  EXPECT_EQ(nomes(documentos()), std::set<std::string>{"tavik-2025-03-06.json"});
  EXPECT_FALSE(fs::exists(antes + "/tavik-2025-03-04.json"));
}

// The day's backup replaced by a new one while it is downloaded: the download ends with the old
// file whole, and the next one gets the new file.
TEST_F(Copias, ArquivoTrocadoDuranteODownloadSaiInteiro) {
  const std::string velho(32 << 20, 'v');  // far more than the sockets hold: the server is mid-file
  apoio::escreverArquivo(documentos() + "/tavik-2025-03-07.json", velho);
  const std::string consulta = "/copias/arquivo?onde=documentos&nome=tavik-2025-03-07.json";
  // A second client, because cli is still busy with the download when its callback runs.
  httplib::Client outro = apoio::cliente("127.0.0.1", servico().porta);
  std::string corpo;
  std::optional<httplib::Result> novo;
  auto r = cli->Get(consulta, [&](const char* d, size_t n) {
    // Posts once, on the first piece received, when most of the 32 MB is still to come.
    if (!novo) novo.emplace(outro.Post("/backup", aberta(), "application/json"));
    corpo.append(d, n);
    return true;
  });
  ASSERT_TRUE(r);
  ASSERT_TRUE(novo && *novo);
  EXPECT_EQ((*novo)->body, "ok");
  EXPECT_EQ(r->status, 200);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not 32 MB of text.
  EXPECT_TRUE(corpo == velho) << corpo.size() << " bytes";
  EXPECT_EQ(cli->Get(consulta)->body, aberta());
}

TEST_F(Copias, ApagarAbertasNuncaDeixaAPastaSemCopia) {
  // With an open copy alone, deleting the open ones would leave the folder empty, so the route
  // refuses until a protected copy is there.
  ASSERT_EQ(postar(aberta())->body, "ok");
  auto r = cli->Post("/copias/apagar-abertas", "", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "ainda não há nenhuma cópia protegida nesta pasta; espere a primeira ser gravada\n");
  EXPECT_EQ(nomes(documentos()), std::set<std::string>{"tavik-2025-03-07.json"});
  auto get = cli->Get("/copias/apagar-abertas");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
}

TEST_F(Copias, EstadoSugereLocaisQueExistem) {
  // the user's own folder: HOME here, the profile on Windows (the run's own, thrown away after it)
  struct Apagar {
    std::string caminho;
    ~Apagar() {
      std::error_code ec;
      fs::remove_all(caminho, ec);
    }
  } dropbox{pastaPessoal() + "/Dropbox"}, oneDrive{pastaPessoal() + "/OneDrive"};
  fs::create_directories(dropbox.caminho);
  fs::create_directories(oneDrive.caminho);
  ambiente.definir("OneDriveConsumer", (oneDrive.caminho + "/").c_str());  // the same folder twice
  json e = estado();
  json esperado = json::array({{{"nome", "OneDrive"}, {"caminho", apoio::nativo(oneDrive.caminho)}},
                               {{"nome", "Dropbox"}, {"caminho", apoio::nativo(dropbox.caminho)}}});
  // Drives plugged into the machine running the test may be suggested too, so those entries are
  // taken out before the comparison.
  json sugestoes = json::array();
  for (auto& s : e["sugestoes"])
    if (!s["nome"].get<std::string>().starts_with("Pendrive")) sugestoes.push_back(s);
  EXPECT_EQ(sugestoes, esperado);
  EXPECT_EQ(e["destino"], "");
  EXPECT_EQ(e["ultima"], "");
  EXPECT_EQ(e["erro"], "");
}
}  // namespace

namespace {
// The real program: "/backup" is in its route table and its folders come from the environment.
TEST(CopiasNoPrograma, PostDaPaginaChegaAPastaDeDocumentos) {
  // The program runs on its own here, so the fixture's clock and hooks do not apply and settings
  // reach it only through its environment.
  std::string casa = apoio::pastaTemporaria("casa");
  apoio::Tavik t;
  ASSERT_TRUE(
      t.iniciar({{"HOME", casa}, {"XDG_CONFIG_HOME", casa + "/.config"}, {"TAVIK_LIMITE_COPIA", "4096"}}));
  std::string segredo = apoio::lerTudo(t.base() + "/sessao.chave");
  httplib::Client c = apoio::cliente("127.0.0.1", t.porta);

  // the page's last post, sent as it is hidden, carries the secret in the query
  auto r = c.Post("/backup?k=" + segredo, protegida(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok");
  std::string pasta = casa + "/Documents/Tavik/Cópias de segurança";
  auto guardados = nomes(pasta);
  // The date comes from the real clock, so the name is not known in advance: the test takes the
  // single file found.
  ASSERT_EQ(guardados.size(), 1u);
  EXPECT_EQ(apoio::lerTudo(pasta + "/" + *guardados.begin()), protegida());

  // 5000 bytes of payload pass the cap of 4096 given above, so the cap is read by the real program
  // too.
  auto grande = c.Post("/backup?k=" + segredo, protegida(std::string(5000, 'A')), "application/json");
  ASSERT_TRUE(grande);
  EXPECT_EQ(grande->status, 413);
  auto semSegredo = c.Post("/backup", protegida(), "application/json");
  ASSERT_TRUE(semSegredo);
  EXPECT_EQ(semSegredo->status, 403);
  EXPECT_EQ(nomes(pasta), guardados);
  // The secret travels in the query, so a log that wrote whole request addresses would reveal it.
  EXPECT_EQ(t.log().find(segredo), std::string::npos);
  fs::remove_all(casa);
}
}  // namespace
