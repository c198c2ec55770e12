// Turning sync on and off against the real tavik-nuvem: the key from the cloud's key file, the
// refusals with their statuses, a turn-off that wins over a turn-on in flight, and a turn-off for
// every computer that restarts the account's journal.
#include <nlohmann/json.hpp>

#include <thread>

#include "cloud/copia_nuvem_chaves.hpp"
#include "data/ganchos_dados.hpp"
#include "sync/ligar.hpp"
#include "tests/sync/apoio_lotes.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// Adds to the shared batch fixture the account's key file, a count of the requests that turn sync
// on or off, and the service's own view of the state.
struct Ligar : apoio::Lotes {
  // Empty until arquivoDeChaves runs, so a test that uses it in place of the password has to call
  // that first.
  std::string recuperacao;

  // The key file that turning the backup on leaves at the service.
  void arquivoDeChaves(const std::string& senha) {
    recuperacao = *cnNovaRecuperacao();
    // The account key is wrapped under both the password and the recovery key, so either one alone
    // gives it back to scLigar.
    auto c = cnNovasChaves(chave, senha, recuperacao);
    ASSERT_TRUE(c) << c.error().msg;
    auto r = cnPedirInsistindoCtx({}, "PUT", "/api/nuvem/chaves", cnChavesJSON(*c).dump(),
                                  {{"Content-Type", "application/json"}, {"X-Tavik-Prova", seg->prova}}, nullptr,
                                  std::chrono::seconds(30));
    ASSERT_TRUE(r) << r.error().msg;
  }
  // Counts what the service has seen since the last n.esquecerPedidos(); a test that expects an
  // exact number clears the record first.
  size_t pedidosSinc() {
    size_t k = 0;
    for (auto& p : n.pedidos()) k += p["caminho"].get<std::string>().starts_with("/api/sinc/ligar") ||
                                     p["caminho"].get<std::string>().starts_with("/api/sinc/apagar");
    return k;
  }
  json estadoServico(const apoio::Computador& c) {
    // Asked directly with this computer's token, so the answer is what the service holds and not
    // what the computer believes.
    auto r = n.cliente().Get("/api/sinc/estado", {{"Authorization", "Bearer " + c.token}});
    EXPECT_TRUE(r && r->status == 200);
    return r ? json::parse(r->body) : json();
  }
  // Sync off here with no key received for it, and the backup off.
  void semChave(const apoio::Computador& c) {
    usar(c);
    std::lock_guard g(sincTrava);
    scCarregar();
    // The default state has an empty key, and saving it makes a later read from the files find no
    // key either.
    scEstado = {};
    ASSERT_TRUE(scGravarEstado());
  }
};

// A failed ASSERT here returns from this helper only; the test that called it goes on.
void esperaErro(const Resultado<void>& r, int status, const std::string& mensagem) {
  ASSERT_FALSE(r);
  const cnErro* e = erroComo<cnErro>(r.error());
  ASSERT_TRUE(e) << r.error().msg;
  EXPECT_EQ(e->status, status);
  EXPECT_EQ(e->mensagem, mensagem);
}
}  // namespace

TEST_F(Ligar, DesligarGuardaRelogioEChaveELigarPedeAEntrada) {
  auto& a = novo("ComputadorA");
  editar(a, "patients", "p1", R"({"id":"p1","nome":"Ana"})");
  ScEstado antes;
  {
    // Planted values that the turn-off treats differently: num, seq and the file table start over,
    // while the clock offset and parPriv have to survive. The block frees the lock before
    // scDesligar runs.
    std::lock_guard g(sincTrava);
    scCarregar();
    scEstado.num = 5;
    scEstado.desvio = 1234;
    scEstado.desvioEm = "2026-12-15T03:00:00-03:00";
    scEstado.parPriv = "dpapi:par";
    scEstado.seq = 9;
    ScArq arq;
    arq.h = "1900000000000000000ComputadorA";
    scArquivos["Recebidos/a.pdf"] = arq;
    antes = scEstado;
  }
  n.esquecerPedidos();
  ASSERT_TRUE(scDesligar(false));
  EXPECT_EQ(pedidosSinc(), 0u) << "this computer only: no request";
  // Without this the checks could pass on what is still in memory, even if scDesligar had saved
  // nothing.
  reabrir(a);  // read back from the files
  ScEstado e = estado(a);
  EXPECT_FALSE(e.ligada);
  EXPECT_EQ(e.seq, 0);
  EXPECT_EQ(e.num, 0) << "the batch number starts again";
  EXPECT_EQ(e.relMs, antes.relMs);
  EXPECT_EQ(e.relC, antes.relC);
  EXPECT_EQ(e.chave, antes.chave);
  EXPECT_EQ(e.parPriv, "dpapi:par");
  EXPECT_EQ(e.desvio, 1234);
  EXPECT_EQ(e.desvioEm, antes.desvioEm);
  EXPECT_TRUE(fila(a).contains("patients/p1")) << "the queue stays";
  EXPECT_TRUE(fs::exists(a.pasta + "/Nuvem/sinc-desligada.json"));
  {
    std::lock_guard g(sincTrava);
    EXPECT_TRUE(scArquivos.empty());
    // The mark left by the edit of p1 stays, although the file table beside it was emptied.
    EXPECT_FALSE(scTabelas.marcas.empty());
  }

  // on again with the key received for sync, the backup being off
  ASSERT_FALSE(cnLer().ligada);
  // Set to 1 so that the 0 expected below can only come from scLigar resetting it.
  scPrimeiraFeita.store(1);
  n.esquecerPedidos();
  // An empty password is enough because the turn-off kept the key; with no key the same call is
  // refused with 428, as the next test shows.
  auto r = scLigar("");
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(pedidosSinc(), 1u);
  e = estado(a);
  EXPECT_TRUE(e.ligada);
  EXPECT_TRUE(e.entrar);
  EXPECT_EQ(e.preparando, "Preparando a sincronização…");
  EXPECT_EQ(e.chave, antes.chave);
  EXPECT_EQ(scPrimeiraFeita.load(), 0);
  EXPECT_TRUE(estadoServico(a)["ligada"]);
}

TEST_F(Ligar, RecusasComSeusStatusESenhas) {
  // Has to come before novo, so that the account starts with no key file and the 409 below can
  // happen.
  comArquivoDeChaves = false;
  auto& a = novo("ComputadorA");
  ASSERT_NO_FATAL_FAILURE(semChave(a));
  // Each refusal needs one thing more than the last: no password gives 428, a password with no key
  // file 409, and a wrong password against an existing file 403.
  esperaErro(scLigar(""), 428, "senha-seguranca");
  esperaErro(scLigar("senha-da-clinica"), 409, "sem-copia");
  ASSERT_NO_FATAL_FAILURE(arquivoDeChaves("senha-da-clinica"));
  esperaErro(scLigar("senha-errada"), 403, "Senha de segurança (ou chave de recuperação) errada.");
  EXPECT_FALSE(estado(a).ligada);
  EXPECT_TRUE(estado(a).chave.empty());

  for (const std::string& senha : {std::string("senha-da-clinica"), recuperacao}) {
    SCOPED_TRACE(senha);
    // Clears the key before each turn; otherwise the recovery key would pass on the key that the
    // password had already brought.
    ASSERT_NO_FATAL_FAILURE(semChave(a));
    auto r = scLigar(senha);
    ASSERT_TRUE(r) << r.error().msg;
    ScEstado e = estado(a);
    EXPECT_TRUE(e.ligada);
    ASSERT_FALSE(e.chave.empty());
    EXPECT_EQ(e.chave.find("senha"), std::string::npos);
    auto s = scSegredos();
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)->prova, seg->prova) << "the account's key";
  }
  // a station turns sync on at its base
  gancho::papel = [] { return std::string("estacao"); };
  auto r = scLigar("");
  // Restored before the asserts, since a failed ASSERT returns at once and would leave later tests
  // running as a station.
  gancho::papel = nullptr;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "este computador está ligado a um computador base; ligue a sincronização no base");
}

TEST_F(Ligar, DesligarDuranteOLigarVence) {
  auto& a = novo("ComputadorA");
  ASSERT_TRUE(scDesligar(false));
  ASSERT_TRUE(n.falhar({{"caminho", "/api/sinc/ligar"}, {"atraso", 1500}}));
  n.esquecerPedidos();
  Resultado<void> r;
  std::thread t([&] { r = scLigar(""); });
  // Waits until the service has the request, which it answers late; a turn-off sent sooner could
  // finish before the turn-on began and test nothing.
  apoio::esperar([&] { return pedidosSinc() > 0; });
  auto d = scDesligar(false);
  // Joined before any ASSERT: r is written by the thread, and returning with the thread still
  // joinable would end the whole program.
  t.join();
  n.semFalhas();
  ASSERT_TRUE(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "A sincronização foi desligada enquanto ligava; ela continua desligada neste computador.");
  EXPECT_FALSE(estado(a).ligada);
}

TEST_F(Ligar, DesligarParaTodosRecomecaODiario) {
  auto& a = novo("ComputadorA");
  auto& b = novo("ComputadorB");
  editar(a, "patients", "p1", R"({"id":"p1","nome":"Ana"})");
  ASSERT_NO_FATAL_FAILURE(quieto());
  ASSERT_NO_FATAL_FAILURE(sincronizar(b));
  const std::string diario = estadoServico(a)["diario"];
  ASSERT_FALSE(diario.empty());
  usar(a);
  {
    // A set-aside change planted by hand, so that the empty scGrandes after the turn-off means it
    // was cleared.
    std::lock_guard g(sincTrava);
    scCarregar();
    ScGrande grande;
    grande.k = "patients";
    grande.id = "p9";
    grande.h = "1900000000000000000ComputadorA";
    scGrandes["patients/p9"] = grande;
  }
  n.esquecerPedidos();
  ASSERT_TRUE(scDesligar(true));
  EXPECT_EQ(pedidosSinc(), 1u);
  EXPECT_EQ(estadoServico(a)["diario"], "");
  {
    std::lock_guard g(sincTrava);
    EXPECT_TRUE(scGrandes.empty()) << "set-aside changes resolved";
  }
  // on again: a new journal, which B finds restarted
  ASSERT_TRUE(scLigar(""));
  // From here to the end of the test this name hides the fixture's novo(), so no computer can be
  // created below.
  const std::string novo = estadoServico(a)["diario"];
  EXPECT_FALSE(novo.empty());
  EXPECT_NE(novo, diario);
  editar(a, "patients", "p2", R"({"id":"p2","nome":"Bia"})");
  ASSERT_NO_FATAL_FAILURE(sincronizar(a));
  // B's pull finds the journal restarted and joins the new one; what it had queued goes there
  editar(b, "patients", "p7", R"({"id":"p7","nome":"Gil"})");
  // B still holds the old journal's name, so this one pull has to notice the change, join and
  // finish with entrar off.
  auto p = puxar(b);
  ASSERT_FALSE(p.erro) << p.erro->msg;
  EXPECT_FALSE(estado(b).entrar);
  EXPECT_EQ(estado(b).diario, novo);
  // Carries p7, which B queued before it joined, through the new journal so that A's pull can
  // bring it.
  ASSERT_NO_FATAL_FAILURE(quieto());
  ASSERT_FALSE(puxar(a).erro);
  EXPECT_EQ(registro(b, "patients", "p2"), R"({"id":"p2","nome":"Bia"})");
  EXPECT_EQ(registro(a, "patients", "p7"), R"({"id":"p7","nome":"Gil"})");
}
