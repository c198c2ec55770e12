#pragma once
// A data folder of its own for each test, with the store pointed at it and nothing loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/arquivo.hpp"
#include "data/dados.hpp"
#include "data/ganchos_dados.hpp"
#include "data/pasta_conta.hpp"
#include "base/relogio.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio {

// Python's own parser reads the file: what the store writes is JSON for everyone.
inline bool pythonLe(const std::string& arquivo) {
  return rodar({python3(), "-c", "import json,sys; json.load(open(sys.argv[1], encoding='utf-8'))", arquivo})
             .status == 0;
}

inline void escreverArquivo(const std::string& caminho, const std::string& texto) {
  std::filesystem::create_directories(caminhoFs(caminho).parent_path());
  std::ofstream(caminho, std::ios::binary) << texto;
}

// No account open on the base folder, as after a sign-out.
inline PcEstado estadoSemConta(const std::string& base) {
  PcEstado e;
  e.modo = 3;
  e.base = base;
  e.motivo = "entrar";
  e.pasta = e.perfil = base + "/Contas/(sem conta)";
  return e;
}

struct PastaDeDados : testing::Test {
  std::string pasta;
  apoio::Variaveis ambiente;

  void SetUp() override {
    pasta = pastaTemporaria("dados");
    PcEstado e;
    e.modo = 1;
    e.base = e.pasta = e.perfil = pasta;
    pcPublicar(e);
    esquecer();
  }

  void TearDown() override {
    relogio::definir({});
    gancho::gaAcordar = nullptr;
    gancho::tolviWebhooksAtivos = nullptr;
    gancho::tolviEventosDe = nullptr;
    gancho::tolviEnfileirar = nullptr;
    gancho::arqTolviFila = nullptr;
    gancho::papel = nullptr;
  }

  // What a folder switch does to the store it leaves: closed, so the next user loads from disk.
  void esquecer() {
    {
      Banco& b = banco();
      std::lock_guard g(b.trava);
      b.fechado = true;
    }
    scEsquecer();
  }

  // The store of the open folder.
  Banco& banco() { return *bancoAberto(); }

  std::string caminho(const std::string& nome) const { return pasta + "/" + nome; }
  std::string ler(const std::string& nome) const { return lerTudo(caminho(nome)); }
  void escrever(const std::string& nome, const std::string& texto) const { escreverArquivo(caminho(nome), texto); }
  bool existe(const std::string& nome) const { return std::filesystem::exists(caminho(nome)); }

  int64_t rev() {
    std::lock_guard g(banco().trava);
    return banco().rev;
  }
  std::optional<std::string> registro(const std::string& k, const std::string& id) {
    Banco& b = banco();
    std::lock_guard g(b.trava);
    auto& c = b.colecoes[k];
    auto it = c.find(id);
    if (it == c.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace apoio
