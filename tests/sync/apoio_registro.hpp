#pragma once
// A data folder with sync on and a known computer id, for the tests of the sync entries.
#include <nlohmann/json.hpp>

#include "data/mudancas.hpp"
#include "sync/local.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/data/apoio_dados.hpp"

namespace apoio {
inline const std::string computador = "RegistroDesteComputador1";  // 24 characters: marks of 43

struct Registro : apoio::PastaDeDados {
  void SetUp() override {
    apoio::PastaDeDados::SetUp();
    escrever("Nuvem/computador.id", computador + "\n");
    ligar(true);
  }
  void ligar(bool ligada) {
    escrever("Nuvem/sinc.json", ligada ? R"({"ligada": true})" : R"({"ligada": false})");
    scEsquecer();
  }
  void editar(std::vector<Mudanca> ms) {
    std::lock_guard s(sincTrava);
    ASSERT_TRUE(aplicarMudancasLocaisTravadoDe(banco(), ms, 1, "tavik"));
  }
  // What a batch accepted by the service leaves: an empty queue.
  void enviada() {
    std::lock_guard s(sincTrava);
    scCarregar();
    scFila.clear();
    ASSERT_TRUE(scGravarRegistros());
  }
  nlohmann::json arquivo(const std::string& nome) {
    if (!existe("Nuvem/" + nome)) return nullptr;
    return nlohmann::json::parse(ler("Nuvem/" + nome));
  }
  nlohmann::json fila() { return arquivo("sinc-fila.json"); }
  std::string registroGuardado(const std::string& k, const std::string& id) {
    std::lock_guard g(banco().trava);
    EXPECT_TRUE(bancoCarregar(banco()));
    auto& c = banco().colecoes[k];
    auto it = c.find(id);
    return it == c.end() ? "" : it->second;
  }
};

}  // namespace apoio
