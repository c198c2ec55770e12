#pragma once
// What the account, usage and video tests share: a base folder of their own, a real tavik-nuvem
// with one account, a pinned clock, the account record as a sign-in leaves it, and a router of
// their own to call routes without a server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "data/pasta_conta.hpp"
#include "data/pasta_decidir.hpp"
#include "base/http.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/cloud/apoio_comum.hpp"

namespace apoio {

struct ContaNaNuvem : testing::Test {
  apoio::Variaveis ambiente;
  Nuvem n;
  std::string local = pastaTemporaria("conta");
  std::string conta;  // the account's id at the service
  relogio::Instante agora = std::chrono::system_clock::now();
  Roteador roteador;

  void SetUp() override {
    pcNovaVida();
    relogio::definir([this] { return agora; });
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(conta.empty());
    ASSERT_TRUE(n.iniciar());
    ambiente.definir("TAVIK_NUVEM", n.url().c_str());
    ambiente.definir("LOCALAPPDATA", local.c_str());
    ambiente.definir("XDG_CONFIG_HOME", (local + "/config").c_str());
    ambiente.tirar("TAVIK_USO_INTERVALO");
    logAbrir(local + "/tavik.log");
  }
  void TearDown() override {
    relogio::definir(nullptr);
    pcPublicar(PcEstado{});
    logFechar();
  }

  std::string log() const { return lerTudo(local + "/tavik.log"); }

  // A token of a sign-in at the service itself, from an installation of its own.
  std::string tokenNovo(const std::string& usuario = "ana@exemplo.com", const std::string& senha = "senha-da-ana",
                        const std::string& instalacao = "instalacao-do-teste-01") {
    auto t = entrarNoServico(usuario, senha, instalacao);
    EXPECT_TRUE(t) << (t ? "" : t.error().msg);
    return t.value_or("");
  }

  // The account record as a sign-in leaves it: this account, the token sealed.
  void registro(const std::string& token) {
    std::lock_guard g(contaTrava);
    contaCfg c = contaLer();
    c.servidor = nuvemServidor();
    c.conta = conta;
    c.tokenCifrado = token.empty() ? "" : *guardarSegredo(token);
    ASSERT_TRUE(contaGravar(c));
  }

  // The account's folder open, as the folder decision leaves it.
  void pastaAberta(const std::string& id) { abrirPastaDaConta(local + "/Tavik", id); }

  httplib::Response pedir(const std::string& metodo, const std::string& caminho, const std::string& corpo = "") {
    httplib::Request q;
    q.method = metodo;
    auto interrogacao = caminho.find('?');
    q.path = caminho.substr(0, interrogacao);
    if (interrogacao != std::string::npos)
      httplib::detail::parse_query_text(caminho.substr(interrogacao + 1), q.params);
    q.body = corpo;
    Pedido p(q, nullptr);
    httplib::Response r;
    roteador.servir(p, r);
    return r;
  }
};

}  // namespace apoio
