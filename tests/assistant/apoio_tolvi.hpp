#pragma once
// What the assistant's tests share: a base folder of their own with an account folder open, the
// user's key of protected secrets inside it, a service address, and the account record of a
// sign-in at that address.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "assistant/tolvi.hpp"
#include "cloud/nuvem.hpp"
#include "data/dados.hpp"
#include "data/ganchos_dados.hpp"
#include "data/pasta_conta.hpp"
#include "data/pasta_decidir.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/hora_local.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/cloud/apoio_comum.hpp"

namespace apoio {

// A local date and time in the zone the program reads, in milliseconds since the epoch.
inline int64_t msLocal(int a, int m, int d, int h, int min) {
  std::tm t{};
  t.tm_year = a - 1900, t.tm_mon = m - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = min;
  return std::chrono::duration_cast<std::chrono::milliseconds>(instanteLocal(t).time_since_epoch()).count();
}

struct TolviBase : testing::Test {
  Variaveis ambiente;
  std::string local = pastaTemporaria("tolvi");
  std::string conta = "conta-da-ana-01";

  std::string base() const { return local + "/Tavik"; }
  std::string pasta() const { return base() + "/Contas/" + conta; }
  std::string arquivo(const std::string& nome) const { return pasta() + "/" + nome; }

  // servidor: the service address the program takes as its own.
  void SetUp() override {
    pcNovaVida();
    ambiente.definir("LOCALAPPDATA", local);
    ambiente.definir("XDG_CONFIG_HOME", local + "/config");
    ambiente.definir("TAVIK_NUVEM", "http://127.0.0.1:9");
    ambiente.tirar("TAVIK_TESTE_FALHA");
    ambiente.tirar("TAVIK_TOLVI_WEBHOOK_HTTP");
    ambiente.tirar("TAVIK_AGORA");
    std::filesystem::create_directories(pasta());
    abrirPastaDaConta(base(), conta);
    logAbrir(local + "/tavik.log");
    gancho::tolviTravarTroca = tolviTravarTroca;
    tolviRecarregar();
  }
  void TearDown() override {
    gancho::tolviTravarTroca = nullptr;
    relogio::definir(nullptr);
    pcAplicar(PcEstado{});
    tolviRecarregar();
    logFechar();
  }

  // The account record as a sign-in at the service in use leaves it.
  void entrar(const std::string& token) { ASSERT_TRUE(gravarEntrada(nuvemServidor(), token, conta)); }

  // The folder left for "(sem conta)", as a sign-out does.
  void sairDaConta() {
    PcEstado e;
    e.modo = 3;
    e.base = base();
    e.motivo = "entrar";
    e.pasta = e.perfil = base() + "/Contas/(sem conta)";
    pcAplicar(e);
  }

  void escrever(const std::string& nome, const std::string& bytes) {
    std::ofstream(arquivo(nome), std::ios::binary) << bytes;
  }
  std::string log() const { return lerTudo(local + "/tavik.log"); }
};

}  // namespace apoio
