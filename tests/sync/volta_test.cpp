// The sync round and one pass of its loop against the real tavik-nuvem: changes travel between
// two computers through rounds, a second round at once is refused, the pass records its outcome
// and wakes the calendar, a reception login or a restore's hold keeps rounds away, and the
// snapshot rule under a pinned clock.
#include <nlohmann/json.hpp>

#include <thread>

#include "base/relogio.hpp"
#include "calendar/gagenda_servico.hpp"
#include "data/ganchos_dados.hpp"
#include "sync/volta.hpp"
#include "tests/sync/apoio_lotes.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
// The two counters are filled by callbacks that capture this fixture, so TearDown has to clear the
// global hooks before the object goes away.
struct Volta : apoio::Lotes {
  int acordou = 0;
  std::vector<std::string> boas;
  void SetUp() override {
    apoio::Lotes::SetUp();
    // The round's state and the first-pass flag outlive a single test; without the reset, a later
    // test's first pass would not count as the first and acordou would stay at 0.
    scVoltaZerar();
    scPrimeiraFeita.store(0);
    gancho::gaAcordar = [this] { ++acordou; };
    gancho::gaSincBoa = [this](const std::string& p) { boas.push_back(p); };
  }
  void TearDown() override {
    gancho::gaAcordar = nullptr;
    gancho::gaSincBoa = nullptr;
    gancho::redePapelLocal = nullptr;
    relogio::definir(nullptr);
    apoio::Lotes::TearDown();
  }
  size_t pedidosSinc() {
    size_t k = 0;
    // starts_with yields a bool, so each recorded request adds 1 when its path is a sync one and 0
    // otherwise.
    for (auto& p : n.pedidos()) k += p["caminho"].get<std::string>().starts_with("/api/sinc/");
    return k;
  }
};

TEST_F(Volta, MudancasViajamPelasVoltasEContamAsRecebidas) {
  auto& a = novo("a");
  auto& b = novo("b");
  editar(a, "patients", "p1", R"({"nome":"Carla"})");
  editar(a, "patients", "p2", R"({"nome":"Davi"})");
  usar(a);
  ScFeito ra = scVolta(false);
  ASSERT_FALSE(ra.erro) << ra.erro->msg;
  // n counts changes received, not sent: a uploads two records and still reports 0, while b then
  // reports 2.
  EXPECT_EQ(ra.n, 0);
  EXPECT_TRUE(fila(a).empty());
  usar(b);
  ScFeito rb = scVolta(false);
  ASSERT_FALSE(rb.erro) << rb.erro->msg;
  EXPECT_EQ(rb.n, 2);
  EXPECT_EQ(json::parse(registro(b, "patients", "p1"))["nome"], "Carla");
  // nothing new: the next round receives nothing
  usar(b);
  EXPECT_EQ(scVolta(false).n, 0);
}

TEST_F(Volta, OutraVoltaAoMesmoTempoERecusadaSemMexerEmNada) {
  auto& a = novo("a");
  usar(a);
  n.esquecerPedidos();
  // Declared outside the block that holds the lock on purpose. If an ASSERT returns early, the
  // lock is released first and only then does the jthread join; the other way round, the join
  // would wait for a round that is itself waiting for the lock.
  std::jthread primeira;
  {
    std::unique_lock g(sincTrava);  // the first round stops at its first look at the state
    primeira = std::jthread([] { (void)scVolta(false); });
    while (!scVoltaEmAndamento()) std::this_thread::yield();
    ScFeito r = scVolta(true);
    ASSERT_TRUE(r.erro);
    EXPECT_EQ(r.erro->msg, "a sincronização já está em andamento");
    EXPECT_EQ(r.n, 0);
    // Zero covers both rounds: the refused one sent nothing, and the first is still held at the
    // lock.
    EXPECT_EQ(pedidosSinc(), 0u);
  }
  primeira.join();
  EXPECT_FALSE(scVoltaEmAndamento());
}

TEST_F(Volta, DesligadaNaoFazNada) {
  auto& a = novo("a");
  usar(a);
  {
    // The lock is scoped to this edit because the round takes sincTrava itself. Loading before
    // changing one field keeps the rest of the saved state.
    std::lock_guard g(sincTrava);
    scCarregar();
    scEstado.ligada = false;
    ASSERT_TRUE(scGravarEstado());
  }
  n.esquecerPedidos();
  ScFeito r = scVolta(true);
  EXPECT_FALSE(r.erro);
  EXPECT_FALSE(scLacoVolta());
  EXPECT_EQ(pedidosSinc(), 0u);
  // A switched-off pass is neither a failure nor a success, so no check time is recorded.
  EXPECT_TRUE(estado(a).conferida.empty());
}

TEST_F(Volta, PassadaAnotaConferidaEAcordaAAgendaSoNaPrimeira) {
  auto& a = novo("a");
  usar(a);
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    // An old error is planted so that the empty erro below proves a good pass clears it.
    scEstado.erro = "uma falha antiga";
    ASSERT_TRUE(scGravarEstado());
  }
  EXPECT_FALSE(scLacoVolta());
  ScEstado e = estado(a);
  EXPECT_TRUE(lerRFC3339(e.conferida)) << e.conferida;
  EXPECT_EQ(e.erro, "");
  EXPECT_EQ(acordou, 1);
  EXPECT_EQ(scPrimeiraFeita.load(), 1);
  ASSERT_EQ(boas.size(), 1u);
  EXPECT_EQ(boas[0], a.pasta);
  usar(a);
  EXPECT_FALSE(scLacoVolta());
  EXPECT_EQ(acordou, 1);  // the first-pass wake-up happens once
  // Unlike the calendar wake-up, gaSincBoa fires on both good passes.
  EXPECT_EQ(boas.size(), 2u);
}

TEST_F(Volta, PassadaComFalhaAnotaOErroEPedePausa) {
  auto& a = novo("a");
  usar(a);
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    scEstado.chave.clear();  // no data key here: the round asks for the security password
    ASSERT_TRUE(scGravarEstado());
  }
  // True is the request for a pause; passes that succeed or are kept away return false.
  EXPECT_TRUE(scLacoVolta());
  ScEstado e = estado(a);
  EXPECT_FALSE(e.erro.empty());
  EXPECT_TRUE(e.conferida.empty());
  EXPECT_EQ(acordou, 0);
  EXPECT_TRUE(boas.empty());
}

TEST_F(Volta, RecepcaoESeguraNaoDeixamAVoltaRodar) {
  auto& a = novo("a");
  editar(a, "patients", "p1", R"({"nome":"Carla"})");
  usar(a);
  n.esquecerPedidos();
  gancho::redePapelLocal = [] { return std::string("recepcao"); };
  EXPECT_FALSE(scLacoVolta());
  EXPECT_EQ(pedidosSinc(), 0u);
  gancho::redePapelLocal = nullptr;
  {
    auto soltar = scSegurar();
    ScFeito r = scVolta(true);
    ASSERT_TRUE(r.erro);
    EXPECT_TRUE(ehScEmAndamento(*r.erro));
    // The loop does not treat a hold as a failure: it asks for no pause, and the pending change
    // stays in the queue for the round after soltar.
    EXPECT_FALSE(scLacoVolta());
    EXPECT_TRUE(estado(a).conferida.empty());
    EXPECT_EQ(pedidosSinc(), 0u);
    EXPECT_EQ(fila(a).size(), 1u);
    soltar();
  }
  ScFeito r = scVolta(true);
  ASSERT_FALSE(r.erro) << r.erro->msg;
  EXPECT_TRUE(fila(a).empty());
}

TEST_F(Volta, UmComputadorForaDoArEOsOutrosSeguem) {
  auto& a = novo("a");
  auto& b = novo("b");
  auto& c = novo("c");
  insistir = false;
  ASSERT_TRUE(n.falhar({{"caminho", "/api/"}, {"computador", c.id}, {"cortar", true}}));
  editar(a, "patients", "p1", R"({"id":"p1","nome":"Ana"})");
  editar(c, "patients", "p2", R"({"id":"p2","nome":"Caio"})");
  usar(a);
  ScFeito r = scVolta(false);
  ASSERT_FALSE(r.erro) << r.erro->msg;
  usar(c);
  EXPECT_TRUE(scVolta(false).erro);
  EXPECT_EQ(fila(c).size(), 1u);
  usar(b);
  // Only p1 arrives, since p2 is still waiting in c's queue.
  EXPECT_EQ(scVolta(false).n, 1);
  n.semFalhas();
  usar(c);
  r = scVolta(false);
  ASSERT_FALSE(r.erro) << r.erro->msg;
  // The same round sends the p2 left over from the failed attempt and receives p1; only the latter
  // is counted.
  EXPECT_EQ(r.n, 1);
  usar(b);
  EXPECT_EQ(scVolta(false).n, 1);
  EXPECT_EQ(json::parse(registro(b, "patients", "p2"))["nome"], "Caio");
  EXPECT_EQ(json::parse(registro(c, "patients", "p1"))["nome"], "Ana");
}

// Having new entries is a precondition: with seq equal to fotoSeq the answer is no, even for a
// missing or very old snapshot. Otherwise a large backlog, an unreadable date or age decides. The
// pinned noon makes 11:59:59 of the day before 24 h and 1 s old, just past the limit.
TEST(VoltaFoto, QuandoAFotoEDevida) {
  const auto agora = *lerRFC3339("2026-03-10T12:00:00-03:00");
  relogio::definir([agora] { return agora; });
  struct Caso {
    long long seq, fotoSeq;
    std::string fotoEm;
    bool devida;
  } casos[] = {
      {1500, 1000, "2026-03-10T11:00:00-03:00", true},  // 500 entries behind
      {1010, 1000, "2026-03-10T11:00:00-03:00", false},  // few entries, fresh snapshot
      {1010, 1000, "", true},                            // never made one
      {1010, 1000, "ontem", true},                       // malformed
      {1010, 1000, "2026-03-09T11:59:59-03:00", true},  // older than 24 h
      {1000, 1000, "", false},                           // nothing new
      {1500, 1500, "2020-01-01T00:00:00Z", false},
  };
  for (const auto& c : casos)
    EXPECT_EQ(scFotoDevida(c.seq, c.fotoSeq, c.fotoEm), c.devida) << c.seq << "/" << c.fotoSeq << " " << c.fotoEm;
  // EXPECT does not leave the test on a mismatch, so this is reached even when a case fails and
  // the pinned clock does not leak into later tests.
  relogio::definir(nullptr);
}
}  // namespace
