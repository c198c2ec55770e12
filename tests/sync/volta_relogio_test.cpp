// The loop's schedule and the round's clocks under a pinned clock that the test moves by hand:
// wake-ups during a pass, the pause after a failed pass, when a round scans, the snapshot's
// back-off; and what a second caller sees while a round is held inside a request (the loop and
// "/sinc/agora"), and a folder switch meanwhile, which the held round must not write into.
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "base/arquivo.hpp"
#include "base/http.hpp"
#include "base/relogio.hpp"
#include "sync/arquivos.hpp"
#include "sync/rotas.hpp"
#include "sync/volta.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/data/apoio_dados.hpp"
#include "tests/sync/apoio_lotes.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
const relogio::Instante inicio = *lerRFC3339("2026-03-10T12:00:00-03:00");

// The pinned clock, in milliseconds after inicio; each move wakes the waits that follow it.
struct Relogio {
  std::atomic<long long> ms{0};
  void ir(long long m) {
    ms = m;
    relogio::definir([this] { return inicio + std::chrono::milliseconds(ms.load()); });
  }
  ~Relogio() { relogio::definir(nullptr); }
};

// Whether the thread sleeps in a wait. A move of the clock wakes the waits on it before it
// returns, so a thread seen sleeping after a move has taken it in, however long the machine kept
// it from running.
bool dormindo(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto fim = s.rfind(')');
  return fim != std::string::npos && fim + 2 < s.size() && s[fim + 2] == 'S';
}

// A pass that notes the clock when it starts and waits there until the test lets it go.
struct Passadas {
  std::mutex m;
  std::condition_variable cv;
  std::vector<long long> inicios;
  size_t soltas = 0;
  bool falhar = false;
  Relogio& r;
  std::atomic<pid_t> laco{0};  // the loop's thread
  explicit Passadas(Relogio& rel) : r(rel) {}
  bool operator()() {
    std::unique_lock g(m);
    inicios.push_back(r.ms.load());
    const size_t minha = inicios.size();
    cv.notify_all();
    cv.wait(g, [&] { return soltas >= minha; });
    return falhar;
  }
  size_t quantas() {
    std::lock_guard g(m);
    return inicios.size();
  }
  void soltar() {
    {
      std::lock_guard g(m);
      ++soltas;
    }
    cv.notify_all();
  }
  // Waits until the loop took in the clock's last step: a millisecond at a time, as a test takes
  // hundreds of steps; the limit only catches a loop that never waits.
  void assentado() {
    const auto fim = std::chrono::steady_clock::now() + apoio::limiteDeTravamento;
    while (laco == 0 || !dormindo(laco)) {
      ASSERT_LT(std::chrono::steady_clock::now(), fim) << "the loop never waits";
      std::this_thread::sleep_for(1ms);
    }
  }
  // One 100 ms step of the clock, once the loop took in the step before.
  void passo() {
    assentado();
    r.ir(r.ms + 100);
  }
  // Moves the clock forward in 100 ms steps until pass n starts; false when a minute of the
  // pinned clock went by without it.
  bool avancarAte(size_t n) {
    const long long limite = r.ms + 60000;
    while (quantas() < n) {
      if (r.ms >= limite) return false;
      passo();
    }
    return true;
  }
  // Moves the clock forward by d in 100 ms steps; the passes started meanwhile.
  size_t avancar(long long d) {
    const long long fim = r.ms + d;
    while (r.ms < fim) passo();
    assentado();
    return quantas();
  }
};

struct Laco : testing::Test {
  Relogio rel;
  Passadas passadas{rel};
  std::jthread laco;
  void SetUp() override {
    (void)scAcordar.esperar(0ms);  // a wake-up another test left behind
    rel.ir(0);
    laco = std::jthread([this](std::stop_token st) {
      passadas.laco = ::gettid();
      scLaco(st, std::ref(passadas));
    });
  }
  void TearDown() override {
    laco.request_stop();
    for (int i = 0; i < 4; ++i) passadas.soltar();
    laco.join();
  }
};

TEST_F(Laco, DoisDespertaresDuranteAPassadaDaoUmaSoAMais) {
  scAcordar.acordar();
  ASSERT_TRUE(passadas.avancarAte(1));
  EXPECT_GE(passadas.inicios[0], 700) << "a wake-up is followed by 0.7 s";
  scAcordar.acordar();
  scAcordar.acordar();
  const long long fim = passadas.inicios[0] + 2000;  // the pass took 2 s
  rel.ir(fim);
  passadas.soltar();
  ASSERT_TRUE(passadas.avancarAte(2));
  EXPECT_GE(passadas.inicios[1] - fim, 700);
  passadas.soltar();
  // the two wake-ups were one: nothing more until the 8 s timer
  EXPECT_EQ(passadas.avancar(5000), 2u);
}

TEST_F(Laco, DepoisDeUmaFalhaAProximaEsperaVinteSegundos) {
  passadas.falhar = true;
  scAcordar.acordar();
  ASSERT_TRUE(passadas.avancarAte(1));
  const long long fim = passadas.inicios[0] + 500;
  rel.ir(fim);
  scAcordar.acordar();  // somebody wants a round at once
  passadas.soltar();
  EXPECT_EQ(passadas.avancar(19000), 1u);
  ASSERT_TRUE(passadas.avancarAte(2));
  EXPECT_GE(passadas.inicios[1] - fim, 20700) << "the pause, then the wake-up's 0.7 s";
}

struct VoltaRelogio : apoio::Lotes {
  Relogio rel;
  void SetUp() override {
    apoio::Lotes::SetUp();
    scVoltaZerar();
    rel.ir(0);
  }
  void TearDown() override {
    relogio::definir(nullptr);
    apoio::Lotes::TearDown();
  }
  bool conhecido(const std::string& caminho) {
    std::lock_guard g(sincTrava);
    return scArquivos.contains(caminho);
  }
  // Snapshot attempts: the upload of a first part.
  size_t fotos() {
    size_t k = 0;
    for (auto& p : n.pedidos()) {
      const std::string c = p["caminho"];
      k += p["metodo"] == "PUT" && c.starts_with("/api/sinc/foto/") && c.ends_with("/0");
    }
    return k;
  }
};

TEST_F(VoltaRelogio, APrimeiraVarreEAsOutrasACadaDoisMinutos) {
  auto& a = novo("a");
  usar(a);
  struct Caso {
    long long em;
    bool forcada, marcada, varre;
  } casos[] = {
      {0, false, false, true},        // the first round of the process
      {60000, false, false, false},   // a minute later
      {120000, false, false, false},  // not more than 120 s yet
      {121000, false, false, true},
      {130000, false, true, true},    // somebody flagged a scan
      {140000, true, false, true},    // "/sinc/agora"
      {150000, false, false, false},
  };
  int i = 0;
  for (const auto& c : casos) {
    const std::string nome = "Recebidos/laudo" + std::to_string(i++) + ".pdf";
    apoio::escreverArquivo(a.pasta + "/" + nome, "laudo " + nome);
    rel.ir(c.em);
    if (c.marcada) scVarrerJa.store(1);
    ScFeito r = scVolta(c.forcada);
    ASSERT_FALSE(r.erro) << r.erro->msg;
    EXPECT_EQ(conhecido(nome), c.varre) << c.em;
    EXPECT_EQ(scVarrerJa.load(), 0) << "every round takes the flag";
  }
}

TEST_F(VoltaRelogio, FotoComEsperaDeDezMinutosDepoisDeUmaTentativa) {
  auto& a = novo("a");
  editar(a, "patients", "p1", R"({"id":"p1","nome":"Ana"})");
  usar(a);
  // the journal gets its first entry; no snapshot yet, so one is due
  ASSERT_TRUE(n.falhar({{"caminho", "/api/sinc/foto/"}, {"status", 400}}));
  n.esquecerPedidos();
  struct Caso {
    long long em;
    bool semFalha;
    size_t tentativas;
  } casos[] = {
      {0, false, 1},        // due and never tried
      {300000, false, 1},   // failed 5 minutes ago: not again
      {600000, false, 1},   // exactly 600 s: not yet
      {601000, false, 2},
      {1202000, true, 3},   // the service takes it now
      {1900000, true, 3},   // a fresh snapshot of this very position: nothing due
  };
  for (const auto& c : casos) {
    if (c.semFalha) n.semFalhas();
    rel.ir(c.em);
    ScFeito r = scVolta(false);
    EXPECT_FALSE(r.erro) << "a failed snapshot does not fail the round: " << r.erro->msg;
    EXPECT_EQ(fotos(), c.tentativas) << c.em;
  }
  ScEstado e = estado(a);
  EXPECT_EQ(e.fotoSeq, e.seq);
  EXPECT_EQ(e.fotoEm, textoRFC3339(inicio + 1202000ms, false));
}

// A round held in its first retry pause, with no lock taken, until the test lets it go.
struct Presa : VoltaRelogio {
  std::mutex m;
  std::condition_variable cv;
  bool presa = false, solta = false;
  std::jthread volta;
  ScFeito feito;
  void prender(const std::string& caminho) {
    ASSERT_TRUE(n.falhar({{"caminho", caminho}, {"status", 503}, {"vezes", 1}}));
    cnPausaInsistir = [this](std::chrono::milliseconds, std::stop_token) {
      std::unique_lock g(m);
      presa = true;
      cv.notify_all();
      cv.wait(g, [&] { return solta; });
      return true;
    };
    volta = std::jthread([this] { feito = scVolta(false); });
    std::unique_lock g(m);
    cv.wait(g, [&] { return presa; });
  }
  void soltar() {
    {
      std::lock_guard g(m);
      solta = true;
    }
    cv.notify_all();
    if (volta.joinable()) volta.join();
  }
  void TearDown() override {
    soltar();
    VoltaRelogio::TearDown();
  }
};

TEST_F(Presa, OutrasChamadasDuranteAVoltaNaoRodamNemAnotam) {
  auto& a = novo("a");
  auto& b = novo("b");
  editar(a, "patients", "p1", R"({"id":"p1","nome":"Ana"})");
  usar(a);
  ASSERT_FALSE(scVolta(false).erro);
  usar(b);
  rel.ir(5000);
  ASSERT_NO_FATAL_FAILURE(prender("/api/sinc/lotes"));
  ASSERT_TRUE(scVoltaEmAndamento());
  n.esquecerPedidos();
  EXPECT_FALSE(scLacoVolta()) << "no pause after a busy answer";
  EXPECT_TRUE(estado(b).conferida.empty()) << "the loop records nothing";
  Roteador roteador;
  sincronizarRotas(roteador);
  httplib::Request q;
  q.method = "POST";
  q.path = "/sinc/agora";
  Pedido p(q, nullptr);
  httplib::Response r;
  roteador.servir(p, r);
  ASSERT_EQ(r.status, 200);
  json j = json::parse(r.body);
  EXPECT_EQ(j["recebidas"], 0);
  EXPECT_EQ(j["erro"], "");
  EXPECT_EQ(j["conferida"], textoRFC3339(inicio + 5000ms, false));
  size_t aoServico = 0;
  for (auto& q : n.pedidos()) aoServico += q["caminho"].get<std::string>().starts_with("/api/");
  EXPECT_EQ(aoServico, 0u) << "neither ran a round of its own";
  EXPECT_TRUE(scVoltaEmAndamento());
  soltar();
  ASSERT_FALSE(feito.erro) << feito.erro->msg;
  EXPECT_EQ(feito.n, 1);
  EXPECT_EQ(json::parse(registro(b, "patients", "p1"))["nome"], "Ana");
}

// Every file of the folder's "Nuvem" with its bytes.
std::map<std::string, std::string> arquivosNuvem(const std::string& pasta) {
  std::map<std::string, std::string> m;
  for (auto& e : std::filesystem::recursive_directory_iterator(pasta + "/Nuvem"))
    if (e.is_regular_file()) m[e.path().string()] = lerArquivo(e.path().string()).value_or("?");
  return m;
}

TEST_F(Presa, TrocaDePastaDuranteAVoltaNaoMexeNaPastaNova) {
  auto& a = novo("a");
  auto& b = novo("b");
  editar(a, "patients", "p1", R"({"id":"p1","nome":"Ana"})");
  usar(a);
  ASSERT_FALSE(scVolta(false).erro);
  editar(b, "patients", "p2", R"({"id":"p2","nome":"Bia"})");
  apoio::escreverArquivo(b.pasta + "/Recebidos/laudo.pdf", "laudo de b");
  usar(b);
  scVarrerJa.store(1);
  // b's round sends its edit and its file, then is held in the pull that would bring p1
  ASSERT_NO_FATAL_FAILURE(prender("/api/sinc/lotes"));
  usar(a);
  const auto antes = arquivosNuvem(a.pasta);
  const std::string dadosAntes = lerArquivo(a.pasta + "/dados.json").value_or("");
  soltar();
  ASSERT_TRUE(feito.erro);
  EXPECT_EQ(feito.erro->msg, errScPastaMudou().msg);
  EXPECT_EQ(arquivosNuvem(a.pasta), antes);
  EXPECT_EQ(lerArquivo(a.pasta + "/dados.json").value_or(""), dadosAntes);
  EXPECT_FALSE(std::filesystem::exists(a.pasta + "/Recebidos/laudo.pdf"));
  // b picks up where it stood on its next round
  usar(b);
  ScFeito r = scVolta(false);
  ASSERT_FALSE(r.erro) << r.erro->msg;
  EXPECT_EQ(r.n, 1);
}
}  // namespace
