// The cloud loop at a faster rhythm: pending sign-outs first, revalidation and the update check
// on the first pass and then only after their interval, error reports on every pass.
#include "cloud/nuvem_laco.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cloud/conta_saidas.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "plataforma/relatorios.hpp"
#include "tests/cloud/apoio_conta.hpp"

using namespace std::chrono_literals;

namespace {
struct Laco : apoio::ContaNaNuvem {
  // the real clock, moved forward when the test says: the loop's rhythm is real, its intervals
  // are read on this clock
  std::atomic<std::chrono::system_clock::duration> adiante{};

  void SetUp() override {
    ContaNaNuvem::SetUp();
    agora = std::chrono::system_clock::now();
    relogio::definir([this] { return std::chrono::system_clock::now() + adiante.load(); });
    gancho::nuvemServidor = nuvemServidor;
    gancho::pastaBase = [] { return pastaBase(); };
    gancho::relatoriosEnviar = nullptr;  // only the loop sends here
  }
  // Waits until the service saw n requests to the path; how many it saw.
  size_t esperar(const std::string& caminho, size_t n) {
    apoio::esperar([&] { return vistos(caminho) >= n; });
    return vistos(caminho);
  }
  size_t vistos(const std::string& caminho) { return n.pedidos(caminho).size(); }
};
}  // namespace

TEST_F(Laco, RevalidaNoComecoEDepoisSoNoIntervalo) {
  std::string token = tokenNovo();
  registro(token);
  {
    std::lock_guard g(contaTrava);
    contaCfg c = contaLer();
    c.saidas.push_back({c.servidor, *guardarSegredo(tokenNovo()), textoRFC3339(agora, false)});
    ASSERT_TRUE(contaGravar(c));
  }
  n.esquecerPedidos();
  nuvemTempos() = NuvemTempos{300ms, 200ms, 1h};
  auto inicio = std::chrono::steady_clock::now();
  // stopped and joined when the test ends: no pass of this loop reaches a later test
  std::jthread laco = nuvemIniciar();

  EXPECT_EQ(esperar("/api/conta/sair", 1), 1u) << "the pending sign-out goes first";
  EXPECT_EQ(esperar("/api/conta/validar", 1), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - inicio, 300ms) << "the first pass waits";
  EXPECT_EQ(esperar("/api/versao", 1), 1u) << "the update check follows the revalidation";
  EXPECT_EQ(n.pedidos("/api/conta/validar")[0]["cabecalhos"]["Authorization"], "Bearer " + token);

  // every pass sends the reports filed meanwhile
  relatar("tavik", "laço", "um erro", "", "");
  EXPECT_EQ(esperar("/api/relatorios", 1), 1u);
  EXPECT_EQ(vistos("/api/conta/validar"), 1u) << "no revalidation before its interval";
  adiante = 1h;
  EXPECT_EQ(esperar("/api/conta/validar", 2), 2u);
  EXPECT_EQ(esperar("/api/versao", 2), 2u);
}
