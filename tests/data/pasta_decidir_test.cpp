// Deciding, opening and switching the account folder, in the process.
#include "data/pasta_decidir.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "cloud/conta.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "cloud/nuvem.hpp"
#include "data/antes_das_contas.hpp"
#include "data/dados.hpp"
#include "data/mudancas.hpp"
#include "plataforma/encerrar.hpp"
#include "tests/data/apoio_contas.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {
using apoio::servico;
using apoio::vezes;

// Fixture for decisions made inside the test process. It connects the real sign-in functions to
// the hooks, so the sign-in record written by entrou drives the outcome. Opening and leaving an
// account are only recorded: abriu counts openings, and saiu keeps the renewal flag of each leave.
struct PastaDecidir : apoio::BaseDeContas {
  int abriu = 0;
  std::vector<bool> saiu;

  void SetUp() override {
    apoio::BaseDeContas::SetUp();
    ambiente.definir("TAVIK_NUVEM", servico);
    gancho::nuvemServidor = nuvemServidor;
    gancho::contaDaBase = contaDaBase;
    gancho::aoAbrirConta = [this] { ++abriu; };
    gancho::aoSairDaConta = [this](bool renovar) { saiu.push_back(renovar); };
  }

  // One flag sets both options of pcDecidir. With false the decision still names the folder but
  // creates and marks nothing.
  PcEstado decidir(bool travar = true) { return pcDecidir(base, travar, travar); }
};
}  // namespace

TEST_F(PastaDecidir, SemServicoSempreModo1) {
  // Without a service address accounts don't exist: the valid sign-in and the older data below
  // must both be ignored, and the base folder serves for data and profile.
  gancho::nuvemServidor = [] { return std::string(); };
  entrou("ana", servico);
  escrever("dados.json", apoio::dadosCom(3));
  PcEstado e = decidir();
  EXPECT_EQ(e.modo, 1);
  EXPECT_EQ(apoio::nativo(e.pasta), apoio::nativo(base));
  EXPECT_EQ(e.perfil, base);
  EXPECT_FALSE(existe("Contas")) << "nothing is read or made";
}

TEST_F(PastaDecidir, QuemNaoEntrouFicaSemConta) {
  // Each record fails for one reason: an id outside the accepted pattern, a token issued by
  // another server, or no id. All must end like a computer where nobody signed in, with the
  // rejected id left out of the state.
  struct {
    const char* nome;
    std::string conta, servidor;
  } casos[] = {
      {"id com espaço", "a b", servico},
      {"id longo demais", std::string(65, 'a'), servico},
      {"id que sobe pastas", "../x", servico},
      {"token de outro serviço", "ana", "http://outro.exemplo"},
      {"sem id", "", servico},
  };
  for (auto& c : casos) {
    entrou(c.conta, c.servidor);
    PcEstado e = decidir();
    EXPECT_EQ(e.modo, 3) << c.nome;
    EXPECT_EQ(e.motivo, "entrar") << c.nome;
    EXPECT_EQ(e.conta, "") << c.nome;
    EXPECT_EQ(apoio::nativo(e.pasta), apoio::nativo(base + "/Contas/(sem conta)")) << c.nome;
  }
  fs::remove_all(em("Conta"));
  EXPECT_EQ(decidir().motivo, "entrar") << "no record at all";
}

TEST_F(PastaDecidir, PrimeiraContaAbreAPropriaPasta) {
  // The log and the installation id don't count as data from before accounts, so their presence
  // must neither start a move nor set legado.
  escrever("tavik.log", "");
  escrever("instalacao.id", "abcdefghijklmnopqrstuvwxyz");
  entrou("ana", servico);
  PcEstado e = decidir();
  EXPECT_EQ(e.modo, 2);
  EXPECT_EQ(e.conta, "ana");
  EXPECT_EQ(apoio::nativo(e.pasta), apoio::nativo(base + "/Contas/ana"));
  EXPECT_EQ(e.perfil, e.pasta);
  EXPECT_FALSE(e.legado);
  EXPECT_EQ(apoio::lerTudo(em("Contas/ana/.conta")), "ana");
  EXPECT_FALSE(existe("Contas/migracao.json")) << "no data from before accounts, no journal";
  EXPECT_FALSE(existe("Contas/.trava")) << "the lock file goes with the decision";
  EXPECT_FALSE(existe("Contas/(sem conta)")) << "made on the first write only";

  // the instance that only opens a window marks nothing
  fs::remove_all(em("Contas"));
  EXPECT_EQ(apoio::nativo(decidir(false).pasta), apoio::nativo(base + "/Contas/ana"));
  EXPECT_FALSE(existe("Contas/ana"));
}

TEST_F(PastaDecidir, PerfilSemDadosVaiComQuemEntra) {
  // A browser profile without dados.json holds no patients to ask about, so it goes to whoever
  // signs in, and the journal records the sign-in as the clue to the owner.
  escrever("perfil-1/Default/Preferences", "{}");
  entrou("ana", servico);
  PcEstado e = decidir();
  EXPECT_EQ(e.modo, 2);
  EXPECT_TRUE(e.legado);
  EXPECT_TRUE(existe("Contas/ana/perfil-1/Default/Preferences"));
  EXPECT_EQ(diario()["pista"], "entrou");
}

TEST_F(PastaDecidir, DonoPelaCopiaNaNuvemMoveMesmoSemNinguemEntrar) {
  escrever("dados.json", apoio::dadosCom(3));
  // The cloud-copy state names the owner, which settles the move without a question. Nobody is
  // signed in, so the state stays in mode 3, but semDono is 0 because no data is left without an
  // owner.
  escrever("Nuvem/estado.json", R"({"conta": "bia"})");
  PcEstado e = decidir();
  EXPECT_EQ(e.modo, 3);
  EXPECT_EQ(e.motivo, "entrar");
  EXPECT_EQ(e.semDono, 0);
  EXPECT_TRUE(existe("Contas/bia/dados.json"));
  EXPECT_TRUE(existe("Contas/bia/Nuvem/estado.json"));
  EXPECT_EQ(diario()["pista"], "nuvem");

  // what appears later in the base folder follows the same owner
  escrever("Recebidos/exame.pdf", "pdf");
  entrou("bia", servico);
  // The second decision both opens the folder and moves the late file, although the first move had
  // already finished.
  e = decidir();
  EXPECT_EQ(e.modo, 2);
  EXPECT_TRUE(e.legado);
  EXPECT_TRUE(existe("Contas/bia/Recebidos/exame.pdf"));
}

// An item that cannot move now: a browser profile in use stays behind (the window's profile with
// it); any other item keeps the data where it lies and the account works there. The next decision
// completes the move.
TEST_F(PastaDecidir, ItemQueNaoMoveNaDecisao) {
  // Expected folders after the failed move. If only the profile stays, the data folder is already
  // the account's and the profile remains in the base; if dados.json stays, both remain in the
  // base.
  struct {
    const char* falha;
    std::string pasta, perfil;
  } casos[] = {
      {"migrar:perfil-1:erro", base + "/Contas/ana", base},
      {"migrar:dados.json:erro", base, base},
  };
  for (auto& c : casos) {
    // Both rounds must start from the same unmoved data; otherwise the second would find the first
    // one's finished move.
    fs::remove_all(base);
    escrever("dados.json", apoio::dadosCom(1));
    escrever("perfil-1/x", "x");
    escrever("Nuvem/estado.json", R"({"conta": "ana"})");
    entrou("ana", servico);
    ambiente.definir("TAVIK_TESTE_FALHA", c.falha);
    PcEstado e = decidir();
    ambiente.tirar("TAVIK_TESTE_FALHA");
    EXPECT_EQ(e.modo, 2) << c.falha;
    EXPECT_TRUE(e.legado) << c.falha;
    EXPECT_EQ(apoio::nativo(e.pasta), apoio::nativo(c.pasta)) << c.falha;
    EXPECT_EQ(e.perfil, c.perfil) << c.falha;

    // The failure is switched off, so this run completes the move and both paths end in the
    // account's folder.
    e = decidir();
    EXPECT_EQ(apoio::nativo(e.pasta), apoio::nativo(base + "/Contas/ana")) << c.falha;
    EXPECT_EQ(e.perfil, e.pasta) << c.falha;
    EXPECT_TRUE(existe("Contas/ana/perfil-1/x")) << c.falha;
    EXPECT_TRUE(existe("Contas/ana/dados.json")) << c.falha;
  }
}

TEST_F(PastaDecidir, ContaQueRecusouNaoEhPerguntadaDeNovo) {
  escrever("dados.json", apoio::dadosCom(3));
  // The earlier refusal is read from the journal. The account opens its own folder at once, while
  // the three patients stay in the base folder and are still counted in semDono.
  escrever("Contas/migracao.json", R"({"recusaram": ["ana"]})");
  entrou("ana", servico);
  PcEstado e = decidir();
  EXPECT_EQ(e.modo, 2);
  EXPECT_EQ(apoio::nativo(e.pasta), apoio::nativo(base + "/Contas/ana"));
  EXPECT_FALSE(e.legado);
  EXPECT_EQ(e.semDono, 3);
  EXPECT_TRUE(existe("dados.json"));
}

// The question, the answer "yes" with its move, and the hand-back at the next decision; with the
// restart it asks for, which ends the main loop once.
TEST_F(PastaDecidir, PerguntaRespostaEDevolucao) {
  escrever("dados.json", apoio::dadosCom(3));
  escrever("Tomografias/p1/a.dcm", "DICM");
  entrou("ana", servico);
  // Unlike pcDecidir, which returns its decision, this applies it to the process, so the result is
  // read from the shared state.
  contaPastaIniciar(base, true);
  PcEstado e = pcEstadoCopia();
  EXPECT_EQ(e.modo, 3);
  EXPECT_EQ(e.motivo, "pergunta");
  // Mode 3 with an account: the sign-in is valid, but no account folder opens until the question
  // is answered.
  EXPECT_EQ(e.conta, "ana");
  EXPECT_EQ(e.pergunta, 3);
  EXPECT_EQ(e.oQue, "3 pacientes e exames");
  EXPECT_EQ(e.semDono, 3);
  EXPECT_NE(log().find("contas: sem conta aberta (pergunta)"), std::string::npos);

  // The first argument is the answer, the second the confirmation. A yes without confirmation
  // comes back as a typed error with the patient count and the description, enough to ask again,
  // and changes nothing on disk.
  auto semConfirmar = contaPastaResponder(true, false);
  ASSERT_FALSE(semConfirmar);
  EXPECT_EQ(semConfirmar.error().msg, "confirme antes: os dados de antes das contas vão ficar com esta conta");
  const auto* c = erroComo<errConfirmarAntigos>(semConfirmar.error());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->pacientes, 3);
  EXPECT_EQ(c->oQue, "3 pacientes e exames");
  EXPECT_FALSE(existe("Contas/migracao.json")) << "nothing is written";

  auto sim = contaPastaResponder(true, true);
  ASSERT_TRUE(sim) << sim.error().msg;
  // "abrir" means the folder changes within the running process, which is why the opening hook has
  // run once with no restart.
  EXPECT_EQ(sim->acao, "abrir");
  EXPECT_EQ(abriu, 1);
  e = pcEstadoCopia();
  EXPECT_EQ(e.modo, 2);
  EXPECT_EQ(apoio::nativo(e.pasta), apoio::nativo(base + "/Contas/ana"));
  EXPECT_TRUE(e.legado);
  EXPECT_FALSE(existe("dados.json"));
  EXPECT_EQ(apoio::lerTudo(em("Contas/ana/dados.json")), apoio::dadosCom(3));
  EXPECT_EQ(diario()["pista"], "resposta");
  EXPECT_NE(log().find("contas: resposta sobre os pacientes de antes das contas: true"), std::string::npos);
  // The question is gone once answered, so a second answer is an error and can't undo the first.
  EXPECT_EQ(contaPastaResponder(false, true).error().msg, "não há pergunta sobre os dados deste computador");

  // once the data went to the cloud copy it can no longer be handed back
  EXPECT_TRUE(pcRespondeuSim().devolver);
  // Marks the cloud copy as switched on for this account, which alone is enough to withdraw the
  // offer.
  escrever("Contas/ana/Nuvem/estado.json", R"({"ligada": true})");
  EXPECT_FALSE(pcRespondeuSim().devolver);
  auto recusada = contaPastaDevolver();
  ASSERT_FALSE(recusada);
  EXPECT_TRUE(recusada.error().msg.starts_with("Estes dados já foram para a cópia na nuvem")) << recusada.error().msg;
  // The refusal must leave no request behind, or the next start would hand the data back anyway.
  EXPECT_FALSE(diario().contains("devolver"));
  // Without the cloud state the hand-back is allowed again, which the steps below need.
  fs::remove_all(em("Contas/ana/Nuvem"));

  // The main loop blocks until something ends it, so it runs on another thread while this one asks
  // for the hand-back.
  auto laco = std::async(std::launch::async, [] { lacoPrincipal({}); });
  ASSERT_TRUE(contaPastaDevolver());
  // At this point the hand-back is only a request in the journal; the files move at the next
  // start, when contaPastaIniciar reads it.
  EXPECT_EQ(diario()["devolver"], "ana");
  EXPECT_TRUE(pcReiniciando());
  EXPECT_EQ(laco.wait_for(apoio::limiteDeTravamento), std::future_status::ready) << "the restart ends the main loop";
  // A repeated request during the restart must do nothing, so the log still shows a single line.
  contaPastaReiniciar();
  EXPECT_EQ(vezes(log(), "reiniciando para abrir a pasta dela"), 1u) << "one restart";

  // the restarted process hands the data back and opens the account's folder without it
  contaPastaIniciar(base, true);
  // The same process plays the restarted one. The account opens its folder without legado, and the
  // three patients count as ownerless again.
  e = pcEstadoCopia();
  EXPECT_EQ(e.modo, 2);
  EXPECT_EQ(apoio::nativo(e.pasta), apoio::nativo(base + "/Contas/ana"));
  EXPECT_FALSE(e.legado);
  EXPECT_EQ(e.semDono, 3);
  EXPECT_EQ(apoio::lerTudo(em("dados.json")), apoio::dadosCom(3));
  EXPECT_TRUE(existe("Tomografias/p1/a.dcm"));
  // the account's data file is its own, empty: a browser copy of the handed-back data can't pass
  // for a new computer's data
  json proprio = json::parse(apoio::lerTudo(em("Contas/ana/dados.json")), nullptr, false);
  EXPECT_EQ(proprio.value("formato", ""), "tavik-dados");
  EXPECT_EQ(proprio.value("dados", json()), json::object());
  // The request is gone and the account is listed as having refused, so later starts neither
  // repeat the hand-back nor ask the question again.
  EXPECT_EQ(diario(), (json{{"recusaram", {"ana"}}}));
}

// Saves made in the account's folder after the data came in leave copies beside "dados.json" (the
// previous copy, the copy before a full replacement): the hand-back takes them all, so the account
// that said the data is not its own keeps none of those records.
TEST_F(PastaDecidir, DevolucaoNaoDeixaCopiasDosDadosNaConta) {
  escrever("dados.json", apoio::dadosCom(3));
  entrou("ana", servico);
  contaPastaIniciar(base, true);
  ASSERT_TRUE(contaPastaResponder(true, true));
  ASSERT_EQ(apoio::nativo(pcEstadoCopia().pasta), apoio::nativo(base + "/Contas/ana"));

  // Fetched after the answer, so the saves below go to the store in the account's folder and not
  // to the base folder's.
  std::shared_ptr<Banco> daConta = bancoAberto();
  ASSERT_TRUE(aplicarMudancasDe(*daConta, {{"patients", "p7", R"({"nome":"Paciente 7"})"}}, 0, "tavik"));
  // A full replacement after a normal save, so that both kinds of copy exist next to dados.json
  // before the hand-back.
  ASSERT_TRUE(gravarDados(*daConta, apoio::dadosCom(5)));
  ASSERT_TRUE(existe("Contas/ana/dados-anterior.json"));

  // Writes the request straight into the journal, since contaPastaDevolver would also set off a
  // restart of the program.
  pcMigracao m = pcLerMigracao(base);
  m.devolver = "ana";
  ASSERT_TRUE(pcGravarMigracao(base, m));
  pcAplicar(PcEstado{});  // the restart after the hand-back: a new process, nothing loaded
  contaPastaIniciar(base, true);
  ASSERT_EQ(apoio::nativo(pcEstadoCopia().pasta), apoio::nativo(base + "/Contas/ana"));

  // Searches each regular file at any depth for a patient name, so a copy left under an unexpected
  // name is found too.
  for (const auto& f : fs::recursive_directory_iterator(em("Contas/ana"))) {
    if (!f.is_regular_file()) continue;
    EXPECT_EQ(apoio::lerTudo(f.path().string()).find("Paciente "), std::string::npos) << f.path();
  }
  Banco& aberto = *bancoAberto();
  ASSERT_TRUE(bancoPronto(aberto));
  std::lock_guard g(aberto.trava);
  EXPECT_TRUE(aberto.colecoes["patients"].empty()) << "the account's data opens empty";
  // Patient 4 came with the later five-patient replacement, not with the original three, so the
  // data that went back includes the saves made in the account.
  EXPECT_NE(apoio::lerTudo(em("dados.json")).find("Paciente 4"), std::string::npos) << "the data went back";
  EXPECT_TRUE(existe("dados-anterior.json"));
}

// The lock file's owner is the process that holds the kernel's lock on it: a live holder keeps
// it however old the file looks, and a dead one's is taken at once.
TEST_F(PastaDecidir, TravaDoKernelSoSaiComODono) {
  fs::create_directories(em("Contas"));
  std::string arq = em("Contas/.trava");
  // The holder has to be another process that can be killed, so that the kernel drops its lock the
  // way it would for a crashed program.
  pid_t dono = ::fork();
  if (dono == 0) {
    int fd = ::open(arq.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
    // The pid is written after the lock is taken, so once the parent reads it in the file, the
    // lock is known to be held.
    std::string pid = std::to_string(::getpid());
    if (::write(fd, pid.data(), pid.size()) != ssize_t(pid.size())) ::_exit(2);
    for (;;) ::pause();
  }
  // On failure the child is killed and reaped first, because FAIL leaves the test and the child
  // would otherwise wait forever.
  if (!apoio::esperar([&] { return apoio::lerTudo(arq) == std::to_string(dono); })) {
    ::kill(dono, SIGKILL);
    ::waitpid(dono, nullptr, 0);
    FAIL() << "the other holder did not take the lock";
  }
  // Makes the file look an hour old, so a takeover based on age alone would show up here.
  timespec velho[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ::utimensat(AT_FDCWD, arq.c_str(), velho, 0);

  // pcTravar waits while the lock is held, so it runs on another thread and the test can see that
  // it has not returned.
  auto minha = std::async(std::launch::async, [&] { return pcTravar(base); });
  // a takeover would come within the first try; give it several
  EXPECT_EQ(minha.wait_for(800ms), std::future_status::timeout) << "a live holder's lock is not taken";
  EXPECT_EQ(apoio::lerTudo(arq), std::to_string(dono));

  ::kill(dono, SIGKILL);
  ::waitpid(dono, nullptr, 0);
  // The child's death released the kernel lock, so the waiting call now gets it and replaces the
  // dead pid with this process's.
  PcTrava t = minha.get();
  EXPECT_TRUE(t.presa);
  EXPECT_EQ(apoio::lerTudo(arq), std::to_string(::getpid()));
  t.soltar();
  EXPECT_FALSE(existe("Contas/.trava"));
}

TEST_F(PastaDecidir, RespostaNaoDeixaAContaAbrirSemOsDados) {
  escrever("dados.json", apoio::dadosCom(2));
  entrou("ana", servico);
  contaPastaIniciar(base, true);
  // A no needs no confirmation, since the data stays where it is. The account still opens, in its
  // own folder without the older data.
  auto nao = contaPastaResponder(false, false);
  ASSERT_TRUE(nao);
  EXPECT_EQ(nao->acao, "abrir");
  PcEstado e = pcEstadoCopia();
  EXPECT_EQ(e.modo, 2);
  EXPECT_FALSE(e.legado);
  EXPECT_EQ(e.semDono, 2);
  EXPECT_TRUE(existe("dados.json"));
  // Comparing the whole journal shows that a refusal adds nothing besides the account's id.
  EXPECT_EQ(diario(), (json{{"recusaram", {"ana"}}}));
}

TEST_F(PastaDecidir, SairEEntrarDeNovo) {
  entrou("ana", servico);
  contaPastaIniciar(base, true);
  // Closing looks at the stored sign-in, not at the caller's word: while conta.json is valid the
  // folder stays open. Removing the file below is what lets the next call succeed.
  EXPECT_FALSE(contaPastaFecharTrocando(true)) << "the record still signs in";
  EXPECT_NE(log().find("contas: saiu da conta, mas o login continua valendo; a pasta fica como está"),
            std::string::npos);

  // Read before leaving, because leaving replaces the secret. A page that still holds the old one
  // then no longer matches this folder.
  std::string segredoAntes = apoio::lerTudo(em("Contas/ana/sessao.chave"));
  fs::remove(em("Conta/conta.json"));
  EXPECT_TRUE(contaPastaFecharTrocando(true));
  EXPECT_EQ(pcEstadoCopia().modo, 3);
  // A single entry also shows that the refused call above never reached the hook.
  EXPECT_EQ(saiu, std::vector<bool>{true});
  EXPECT_NE(apoio::lerTudo(em("Contas/ana/sessao.chave")), segredoAntes) << "a new secret in the folder left";
  EXPECT_FALSE(contaPastaFecharTrocando(true)) << "nothing open to leave";

  // the same account comes back in place
  entrou("ana", servico);
  // Signing in to the account this process had just left opens the folder in place; the same call
  // again finds it open and asks for nothing.
  EXPECT_EQ(contaPastaAposEntrar("ana").acao, "abrir");
  EXPECT_EQ(abriu, 1);
  EXPECT_EQ(contaPastaAposEntrar("ana").acao, "") << "already open";

  // another account restarts the program into its folder
  entrou("bia", servico);
  // A different account is not opened in place: only the restart is requested, and the state keeps
  // "ana" until then.
  EXPECT_EQ(contaPastaAposEntrar("bia").acao, "reiniciar");
  EXPECT_TRUE(pcReiniciando());
  EXPECT_EQ(pcEstadoCopia().conta, "ana") << "the folder stays until the restart";
}

TEST_F(PastaDecidir, TrocaAvisaQuemGuardaEstadoDaPasta) {
  // Collects the hook calls in order. The first hook returns a function that pcAplicar calls when
  // it is done, so "tolvi" and "tolvi solta" should enclose the rest of the switch.
  std::vector<std::string> ordem;
  gancho::tolviTravarTroca = [&] {
    ordem.push_back("tolvi");
    return std::function<void()>([&] { ordem.push_back("tolvi solta"); });
  };
  // Receives the folder being left, not the new one: leaving "ana" gives "agenda ana conta", while
  // the first switch, from the base folder, gives no entry.
  gancho::gaAoTrocarPasta = [&](const std::string& p, bool conta) {
    ordem.push_back("agenda " + fs::path(p).filename().string() + (conta ? " conta" : ""));
  };
  gancho::scEsquecer = [&] { ordem.push_back("sinc"); };
  gancho::apagarEsquecerConta = [&](const std::string&, const std::string& c) { ordem.push_back("apagar " + c); };
  // The real check is connected here, so the broken sinc.json written below is actually handled
  // during the switch.
  gancho::cnConferirEstragados = cnConferirEstragados;

  PcEstado a;
  a.modo = 2;
  a.base = base;
  a.conta = "ana";
  a.pasta = a.perfil = base + "/Contas/ana";
  escrever("Contas/ana/Nuvem/sinc.json", "{estragado");
  // Keeping this pointer lets the test inspect the old store after the switch, when bancoAberto
  // already returns another one.
  std::shared_ptr<Banco> daBase = bancoAberto();
  ASSERT_TRUE(bancoPronto(*daBase));
  pcAplicar(a);
  EXPECT_TRUE(daBase->fechado) << "the store of the folder left is closed";
  EXPECT_FALSE(bancoPronto(*daBase));
  EXPECT_EQ(bancoAberto()->pasta, a.pasta) << "the data is loaded from the new folder on next use";
  EXPECT_EQ(ordem, (std::vector<std::string>{"tolvi", "sinc", "apagar ana", "tolvi solta"}));
  EXPECT_FALSE(existe("Contas/ana/Nuvem/sinc.json")) << "a damaged sync file is set aside";
  EXPECT_NE(log().find("contas: pasta de dados da conta aberta"), std::string::npos);

  ordem.clear();
  // Applying the same folder again skips the lock and the notices; only the call for the open
  // account is repeated.
  pcAplicar(a);
  EXPECT_EQ(ordem, std::vector<std::string>{"apagar ana"}) << "the same folder: nothing to tell";

  ordem.clear();
  // No account is open afterwards, so there is no "apagar" entry this time.
  pcAplicar(apoio::estadoSemConta(base));
  EXPECT_EQ(ordem, (std::vector<std::string>{"tolvi", "agenda ana conta", "sinc", "tolvi solta"}));
  EXPECT_NE(log().find("contas: sem conta aberta (entrar)"), std::string::npos);
}

// Two processes taking ".trava" at the same time hold it one after the other.
TEST_F(PastaDecidir, TravaSerializaProcessos) {
  std::string registro = raiz + "/vez.txt";
  // Body of each child: three turns of taking the lock, logging and releasing. It ends with _exit,
  // so a child never runs the rest of the test. Each ofstream is a temporary closed at the end of
  // its statement, so the line is in the file before the lock is released.
  auto filho = [&] {
    for (int i = 0; i < 3; ++i) {
      PcTrava t = pcTravar(base);
      if (!t.presa) ::_exit(2);
      std::ofstream(registro, std::ios::app) << "entra " << ::getpid() << "\n";
      // Holding the lock for a while gives the other process time to step in, so a lock that
      // failed to exclude would show as two "entra" lines in a row.
      std::this_thread::sleep_for(150ms);
      std::ofstream(registro, std::ios::app) << "sai " << ::getpid() << "\n";
      t.soltar();
    }
    ::_exit(0);
  };
  pid_t a = ::fork();
  if (a == 0) filho();
  pid_t b = ::fork();
  if (b == 0) filho();
  for (pid_t p : {a, b}) {
    int st = 0;
    ::waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  std::istringstream linhas(apoio::lerTudo(registro));
  std::string acao, pid, dentro;
  int n = 0;
  // Replays the log with "dentro" as the current holder: an "entra" needs it empty, and a "sai"
  // must carry the same pid.
  while (linhas >> acao >> pid) {
    ++n;
    if (acao == "entra") {
      EXPECT_EQ(dentro, "") << "two holders at once";
      dentro = pid;
    } else {
      EXPECT_EQ(dentro, pid);
      dentro.clear();
    }
  }
  // Two processes, three turns each and two lines per turn make 12, so no turn was lost.
  EXPECT_EQ(n, 12);
  EXPECT_FALSE(existe("Contas/.trava"));
}

TEST_F(PastaDecidir, TravaVelhaOuDeProcessoMortoEhTomada) {
  // The child exits at once and is reaped, which gives a pid that belonged to a real process that
  // has ended.
  pid_t morto = ::fork();
  if (morto == 0) ::_exit(0);
  ::waitpid(morto, nullptr, 0);
  // Neither file has a kernel lock on it. The first names a live process but is 200 seconds old,
  // the second is new but names a dead one; both must be taken.
  struct {
    const char* nome;
    std::string dono;
    int idade;  // seconds
  } casos[] = {
      {"velha de processo vivo", std::to_string(::getppid()), 200},
      {"de processo que morreu", std::to_string(morto), 0},
  };
  for (auto& c : casos) {
    escrever("Contas/.trava", c.dono);
    timespec t[2] = {{::time(nullptr) - c.idade, 0}, {::time(nullptr) - c.idade, 0}};
    ::utimensat(AT_FDCWD, em("Contas/.trava").c_str(), t, 0);
    PcTrava trava = pcTravar(base);
    EXPECT_TRUE(trava.presa) << c.nome;  // a lock held elsewhere would end unheld after its wait
    EXPECT_EQ(apoio::lerTudo(em("Contas/.trava")), std::to_string(::getpid())) << c.nome;
    struct stat st {};
    ::stat(em("Contas/.trava").c_str(), &st);
    // The file already existed, so its mode must be checked: taking over must also leave it
    // readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.nome;
    trava.soltar();
    EXPECT_FALSE(existe("Contas/.trava")) << c.nome;
  }

  // a lock that another process took over is not removed by the one that lost it
  PcTrava minha = pcTravar(base);
  // Puts another pid in the file while this process still has its lock object. Releasing must
  // compare the content with its own pid before deleting.
  escrever("Contas/.trava", "1");
  minha.soltar();
  EXPECT_EQ(apoio::lerTudo(em("Contas/.trava")), "1");
}
