// Pending sign-outs: delivered to a real tavik-nuvem, kept or dropped by its answer, and retried
// in the background until the service comes back.
#include "cloud/conta_saidas.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/cloud/apoio_conta.hpp"

using namespace std::chrono_literals;

namespace {
struct Saidas : apoio::ContaNaNuvem {
  void SetUp() override {
    ContaNaNuvem::SetUp();
    contaSaidasTempos() = ContaSaidasTempos{};
  }

  // A sign-out of this token queued at the given time, for the given service.
  contaSaida saida(const std::string& token, relogio::Instante em, std::string servidor = "") {
    return {servidor.empty() ? nuvemServidor() : servidor, *guardarSegredo(token), textoRFC3339(em, false)};
  }
  void fila(std::vector<contaSaida> s) {
    std::lock_guard g(contaTrava);
    contaCfg c = contaLer();
    c.saidas = std::move(s);
    ASSERT_TRUE(contaGravar(c));
  }
  std::vector<contaSaida> naFila() {
    std::lock_guard g(contaTrava);
    return contaLer().saidas;
  }
  // The service's answer to a revalidation with this token.
  int validar(const std::string& token) {
    auto r = nuvemAPI("POST", "/api/conta/validar", token, ojson::object(), 10s, nullptr);
    if (r) return 200;
    auto s = erroComo<errServico>(r.error());
    return s ? s->status : -1;
  }
};
}  // namespace

TEST_F(Saidas, EntregaDescartaOuGuardaConformeAResposta) {
  std::string entregue = tokenNovo(), velho = tokenNovo(), outro = tokenNovo();
  fila({saida(entregue, agora - 1h), saida(velho, agora - 24h * 31), saida(outro, agora, "https://outro.exemplo"),
        {nuvemServidor(), "dpapi:quebrado", textoRFC3339(agora, false)},
        {nuvemServidor(), *guardarSegredo(outro), "ontem"}});
  EXPECT_EQ(contaSaidasEnviar(10s), 0);
  EXPECT_TRUE(naFila().empty());
  auto p = n.pedidos("/api/conta/sair");
  ASSERT_EQ(p.size(), 1u) << "only the deliverable one is sent";
  EXPECT_EQ(p[0]["cabecalhos"]["Authorization"], "Bearer " + entregue);
  EXPECT_NE(log().find("conta: o serviço recebeu a saída deste computador"), std::string::npos);
  EXPECT_EQ(validar(entregue), 401) << "the service ended that session";
  EXPECT_EQ(validar(velho), 200) << "a dropped one is never sent";

  struct {
    int status;
    bool fica;
  } casos[] = {{404, false}, {400, false}, {403, true}, {429, true}, {500, true}, {503, true}};
  for (auto& c : casos) {
    fila({saida(velho, agora)});
    ASSERT_TRUE(n.falhar({{"caminho", "/api/conta/sair"}, {"status", c.status}}));
    EXPECT_EQ(contaSaidasEnviar(10s), c.fica ? 1 : 0) << c.status;
  }
}

TEST_F(Saidas, UmaSaidaQueChegaDuranteOEnvioFica) {
  std::string a = tokenNovo(), b = tokenNovo();
  fila({saida(a, agora)});
  // the service answers slowly; meanwhile another sign-out is queued
  ASSERT_TRUE(n.falhar({{"caminho", "/api/conta/sair"}, {"atraso", 500}, {"vezes", 1}}));
  std::jthread envio([&] { EXPECT_EQ(contaSaidasEnviar(10s), 1); });
  apoio::esperar([&] { return !n.pedidos("/api/conta/sair").empty(); });
  {
    std::lock_guard g(contaTrava);
    contaCfg c = contaLer();
    c.saidas.push_back(saida(b, agora));
    ASSERT_TRUE(contaGravar(c));
  }
  envio.join();
  ASSERT_EQ(naFila().size(), 1u);
  EXPECT_EQ(*abrirSegredo(naFila()[0].tokenCifrado), b);
}

TEST_F(Saidas, EnviadorInsisteAteOServicoVoltar) {
  std::string token = tokenNovo();
  int porta = n.porta;
  n.parar();
  fila({saida(token, agora)});
  EXPECT_EQ(contaSaidasEnviar(2s), 1) << "no connection: kept";
  // back, but cutting every sign-out's connection before it answers
  ASSERT_TRUE(n.iniciar({"--porta", std::to_string(porta)}));
  ASSERT_TRUE(n.falhar({{"caminho", "/api/conta/sair"}, {"cortar", true}}));
  contaSaidasInsistir();
  contaSaidasInsistir();  // one sender at most
  // a second attempt came after a failed one, and the sign-out is still queued
  apoio::esperar([&] { return n.pedidos("/api/conta/sair").size() >= 2; });
  ASSERT_GE(n.pedidos("/api/conta/sair").size(), 2u);
  EXPECT_EQ(naFila().size(), 1u);

  n.semFalhas();
  apoio::esperar([&] { return naFila().empty(); });
  EXPECT_TRUE(naFila().empty());
  size_t entregues = 0;
  for (auto& p : n.pedidos("/api/conta/sair")) entregues += p["status"] == 200;
  EXPECT_EQ(entregues, 1u) << "one sender, one delivery";

  // the sender ended with the queue; a new sign-out starts another
  fila({saida(tokenNovo(), agora)});
  contaSaidasInsistir();
  apoio::esperar([&] { return naFila().empty(); });
  EXPECT_TRUE(naFila().empty());
}
