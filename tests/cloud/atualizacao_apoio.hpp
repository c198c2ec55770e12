#pragma once
// What the update tests share: a base folder of their own, the update keys made by ssh-keygen,
// packages made by Python's ZIP writer, the stand-in service and a signed-in account.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "assinatura_ssh.hpp"
#include "cloud/atualizacao.hpp"
#include "cloud/revogacao.hpp"
#include "servidor_pacotes.hpp"
#include "base/log.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/cloud/apoio_comum.hpp"

namespace atualizacao_apoio {
namespace fs = std::filesystem;
using assinatura_ssh::correr;
using assinatura_ssh::gravar;

// SHA-256 as sha256sum computes it.
inline std::string sha256sum(const std::string& bytes, const std::string& pasta) {
  gravar(pasta + "/resumir", bytes);
  auto r = apoio::rodar({"sha256sum", pasta + "/resumir"});
  EXPECT_EQ(r.status, 0);
  return r.texto.substr(0, 64);
}

struct Base : ::testing::Test {
  apoio::Variaveis ambiente;
  assinatura_ssh::Chaves ch;
  servidor_pacotes::Servidor srv;
  std::string local = apoio::pastaTemporaria("atualizacao");
  std::string fixos = local + "/fixos";
  std::string token = "token-de-teste";

  void SetUp() override {
    fs::create_directories(fixos);
    ambiente.definir("LOCALAPPDATA", local.c_str());
    ambiente.definir("XDG_CONFIG_HOME", (local + "/config").c_str());
    ambiente.definir("TAVIK_NUVEM", srv.url().c_str());
    ambiente.definir("TAVIK_CHAVES_ATUALIZACAO", (ch.publica("principal") + ";" + ch.publica("reserva")).c_str());
    ambiente.tirar("TAVIK_TESTE_ADIAR");
    fs::create_directories(local + "/Tavik");
    logAbrir(local + "/Tavik/tavik.log");
    atuTempos() = AtuTempos{std::chrono::milliseconds(5000), std::chrono::milliseconds(400),
                            std::chrono::milliseconds(1)};
    atuSet([](atuEstado& s) { s = atuEstado{}; });
    atuEsquecerAnuncio();
  }
  void TearDown() override {
    logFechar();
  }

  std::string log() { return apoio::lerTudo(local + "/Tavik/tavik.log"); }

  // The account record of a sign-in at the stand-in service, its token sealed.
  void entrar() {
    auto r = apoio::gravarEntrada(srv.url(), token);
    ASSERT_TRUE(r) << r.error().msg;
  }

  // An installer: a Windows executable as far as its first bytes go.
  // Bytes that do not compress, so the package is about as large as the installer.
  std::string instalador(const std::string& marca = "genuíno") {
    std::mt19937 gerador(42);
    std::string resto(60000, '\0');
    for (auto& c : resto) c = char(gerador());
    return "MZ\x90 instalador " + marca + resto;
  }

  // A package made by Python's ZIP writer; entries are name and content.
  std::string pacote(const std::string& comentario, const std::vector<std::pair<std::string, std::string>>& entradas,
                     long long declarar = -1) {
    std::string cmd = apoio::python3() + " " TAVIK_FONTES "/tests/cloud/pacote_zip.py " + fixos + "/p.zip '" + comentario + "'";
    if (declarar >= 0) cmd += " --declarar " + std::to_string(declarar);
    int i = 0;
    for (auto& [nome, conteudo] : entradas) {
      std::string arq = fixos + "/entrada" + std::to_string(i++);
      gravar(arq, conteudo);
      cmd += " '" + nome + "=" + arq + "'";
    }
    EXPECT_EQ(correr(cmd), 0) << cmd;
    return apoio::lerTudo(fixos + "/p.zip");
  }
  std::string pacoteDoBuild(int64_t build, const std::string& extra = "") {
    return pacote("tavik-build=" + std::to_string(build) + "\\n" + extra, {{"Tavik-Instalador.exe", instalador()}});
  }

  json anuncio(int64_t build, const std::string& zip, const std::string& assinatura) {
    return json{{"build", build},
                {"versao", "2.0." + std::to_string(build)},
                {"tamanho", zip.size()},
                {"sha256", sha256sum(zip, fixos)},
                {"notas", "/notas"},
                {"baixar", "/pacote"},
                {"assinatura", assinatura}};
  }
  std::string assinar(const std::string& chave, const std::string& zip) {
    return ch.assinar(chave, std::string(nsAtualizacao), zip);
  }

  // Publishes the package and its announcement at the stand-in service.
  void publicar(const json& a, const std::string& zip) {
    std::lock_guard g(srv.m);
    srv.anuncio = a.dump();
    srv.pacote = zip;
    srv.etag = a.value("sha256", "");
  }
  int64_t novo() { return buildAtual() + 1; }
};

}  // namespace atualizacao_apoio
