#pragma once
// What the in-process network tests share: a data folder of their own as the open one, this
// user's secret key in it, and the log written where the test reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/log.hpp"
#include "data/pasta_conta.hpp"
#include "network/rede.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"

namespace apoio {

struct PastaDaRede : testing::Test {
  Variaveis ambiente;
  std::string local = pastaTemporaria("rede");

  void SetUp() override {
    ambiente.definir("XDG_CONFIG_HOME", local + "/config");
    ambiente.tirar("TAVIK_NUVEM");
    abrir(1, "");
    logAbrir(local + "/tavik.log");
  }
  void TearDown() override {
    logFechar();
    pcPublicar(PcEstado{});
    std::lock_guard g(redeTrava);
    redeCfg = RedeCfg{};
  }

  // The data folder open in a mode of the folder decision: 1 no accounts, 2 the account conta,
  // 3 none open.
  void abrir(int modo, const std::string& conta) {
    PcEstado e;
    e.modo = modo;
    e.base = local;
    e.conta = conta;
    e.pasta = e.perfil = local + "/dados";
    std::filesystem::create_directories(e.pasta);
    pcPublicar(e);
  }
  std::string arquivo(const std::string& nome) const { return local + "/dados/" + nome; }
  void escrever(const std::string& nome, const std::string& texto) const {
    std::ofstream(arquivo(nome), std::ios::binary | std::ios::trunc) << texto;
  }
  std::string log() const { return lerTudo(local + "/tavik.log"); }
};

}  // namespace apoio
