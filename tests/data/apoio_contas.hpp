#pragma once
// A system base folder of its own for each test of the account folders: LOCALAPPDATA, the
// user's configuration (the key of guardarSegredo) and documents folder inside one temporary
// folder, the log in a file, and the folder state back at "not yet decided".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "cloud/conta.hpp"
#include "data/ganchos_dados.hpp"
#include "data/pasta_conta.hpp"
#include "data/pasta_decidir.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/documentos.hpp"
#include "tests/data/apoio_dados.hpp"

namespace apoio {

// A vendor service address where nothing listens: it turns accounts on, and the folder decision
// never calls it unless a sync clue asks it to.
inline const std::string servico = "http://127.0.0.1:9";

inline size_t vezes(const std::string& texto, const std::string& parte) {
  size_t n = 0;
  for (size_t i = texto.find(parte); i != std::string::npos; i = texto.find(parte, i + 1)) ++n;
  return n;
}

// A "dados.json" with so many patients, appointments and finance entries, and a clinic profile.
inline std::string dadosCom(int pacientes, int consultas = 0, int lancamentos = 0,
                            nlohmann::json perfil = nullptr) {
  nlohmann::json d = {{"patients", nlohmann::json::object()},
                      {"appts", nlohmann::json::object()},
                      {"fin", nlohmann::json::object()},
                      {"config", nlohmann::json::object()}};
  for (int i = 0; i < pacientes; ++i) d["patients"]["p" + std::to_string(i)] = {{"nome", "Paciente " + std::to_string(i)}};
  for (int i = 0; i < consultas; ++i) d["appts"]["a" + std::to_string(i)] = {{"data", "2024-05-02"}};
  for (int i = 0; i < lancamentos; ++i) d["fin"]["f" + std::to_string(i)] = {{"valor", 100}};
  if (!perfil.is_null()) d["config"]["perfil"] = perfil;
  return nlohmann::json{{"formato", "tavik-dados"}, {"rev", 7}, {"dados", d}}.dump();
}

struct BaseDeContas : testing::Test {
  std::string raiz, base, docs, arqLog;
  std::string usuario;  // when set, a folder of the user's name holds everything, as Windows' profile folder does
  apoio::Variaveis ambiente;
  std::optional<apoio::Documentos> documentos;

  void SetUp() override {
    raiz = pastaTemporaria("contas") + (usuario.empty() ? "" : "/" + usuario);
    base = raiz + "/Tavik";
    docs = raiz + "/Documentos/Tavik";
    std::filesystem::create_directories(caminhoFs(base));
    ambiente.definir("LOCALAPPDATA", raiz);
    ambiente.definir("XDG_CONFIG_HOME", raiz + "/config");
    escreverArquivo(raiz + "/config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + raiz + "/Documentos\"\n");
    documentos.emplace(raiz + "/Documentos");
    arqLog = raiz + "/tavik.log";
    logAbrir(arqLog);
    pcPublicar(PcEstado{});
    pcNovaVida();
  }

  void TearDown() override {
    logFechar();
    relogio::definir({});
    gancho::nuvemServidor = nullptr;
    gancho::contaDaBase = nullptr;
    gancho::aoAbrirConta = nullptr;
    gancho::aoSairDaConta = nullptr;
    gancho::scEsquecer = nullptr;
    gancho::cnConferirEstragados = nullptr;
    gancho::apagarEsquecerConta = nullptr;
    gancho::gaAoTrocarPasta = nullptr;
    gancho::tolviTravarTroca = nullptr;
    pcPublicar(PcEstado{});
  }

  std::string log() const { return lerTudo(arqLog); }
  std::string em(const std::string& relativo) const { return base + "/" + relativo; }
  bool existe(const std::string& relativo) const { return std::filesystem::exists(caminhoFs(em(relativo))); }
  void escrever(const std::string& relativo, const std::string& texto) const { escreverArquivo(em(relativo), texto); }
  nlohmann::json diario() const {
    return nlohmann::json::parse(lerTudo(em("Contas/migracao.json")), nullptr, false);
  }

  // The account record a sign-in leaves, written by the program's own writer with the token
  // sealed as the program seals it.
  void entrou(const std::string& conta, const std::string& servidor, const std::string& token = "tvk_teste") {
    contaCfg c;
    c.servidor = servidor;
    c.tokenCifrado = *guardarSegredo(token);
    c.conta = conta;
    c.nome = "Ana Lima";
    std::lock_guard g(contaTrava);
    ASSERT_TRUE(contaGravar(c));
  }
};

}  // namespace apoio
