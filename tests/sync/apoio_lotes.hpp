#pragma once
// Several computers of one account in one test process, against one real tavik-nuvem: each has
// a base folder, a data folder with its own computer id and its own sign-in, and the test opens
// one at a time (the folder switch reloads the data store and the sync tables) and drives its
// edits, sends and pulls step by step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/relogio.hpp"

#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "data/dados.hpp"
#include "data/pasta_conta.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "sync/avisos.hpp"
#include "sync/enviar.hpp"
#include "sync/local.hpp"
#include "sync/puxar.hpp"
#include "sync/segredos.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/cloud/apoio_comum.hpp"

namespace apoio {

struct Computador {
  std::string nome, base, pasta, token, id;
};

struct Lotes : testing::Test {
  Variaveis ambiente;
  Nuvem n;
  std::string local = pastaTemporaria("lotes");
  std::string conta;
  std::string chave = aleatorio(32, 11);
  std::shared_ptr<const cnSegredos> seg = *cnDerivarSegredos(chave);
  decltype(cnPausaInsistir) pausaDoPrograma = cnPausaInsistir;
  bool insistir = true;  // false: a failed request is not tried again
  std::vector<std::unique_ptr<Computador>> computadores;
  const Computador* aberto = nullptr;

  void SetUp() override {
    ambiente.definir("XDG_CONFIG_HOME", (local + "/config").c_str());
    ambiente.definir("TAVIK_NUVEM_BANDA", "0");
    ambiente.tirar("TAVIK_TESTE_FALHA");
    conta = n.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana");
    ASSERT_FALSE(conta.empty());
    ASSERT_TRUE(n.iniciar());
    ambiente.definir("TAVIK_NUVEM", n.url().c_str());
    cnPausaInsistir = [this](std::chrono::milliseconds, std::stop_token) { return insistir; };
  }
  void TearDown() override {
    if (relogioFixo) relogio::definir(nullptr);
    cnPausaInsistir = pausaDoPrograma;
    bancoTrocarPasta([] { pcPublicar(PcEstado{}); });
    scEsquecer();
    std::filesystem::remove_all(local);
  }

  // A new computer of the account, signed in, with sync on under the account's key; left open.
  Computador& novo(const std::string& nome) {
    auto c = std::make_unique<Computador>();
    c->nome = nome;
    c->base = local + "/" + nome;
    auto t = entrarNoServico("ana@exemplo.com", "senha-da-ana", "instalacao-" + nome + "-0001", nome);
    EXPECT_TRUE(t) << (t ? "" : t.error().msg);
    c->token = t.value_or("");
    abrirPastaDaConta(c->base, conta);
    c->pasta = pastaDados();
    std::filesystem::create_directories(c->pasta + "/Nuvem");
    EXPECT_TRUE(gravarEntrada(nuvemServidor(), c->token, conta));
    auto protegida = cnGuardarChave(chave);
    EXPECT_TRUE(protegida);
    cnMudar([&](cnEstado& e) { e.conta = conta; });
    c->id = cnLer().computador;
    {
      std::lock_guard g(sincTrava);
      scCarregar();
      scEstado.ligada = true;
      scEstado.chave = protegida.value_or("");
      EXPECT_TRUE(scGravarEstado());
    }
    computadores.push_back(std::move(c));
    reabrir(*computadores.back());
    return *computadores.back();
  }

  // Pins the clock of this process and the service's at ms after a fixed moment, so that the
  // marks' times are the test's own; the service keeps whole seconds, within the marks' dead band.
  bool relogioFixo = false;
  void hora(long long ms) {
    const relogio::Instante t = *lerRFC3339("2026-03-10T12:00:00-03:00") + std::chrono::milliseconds(ms);
    relogioFixo = true;
    relogio::definir([t] { return t; });
    auto r = n.cliente().Post("/teste/relogio", nlohmann::json{{"agora", textoRFC3339(t, true)}}.dump(),
                              "application/json");
    ASSERT_TRUE(r && r->status == 200);
  }

  // Opens the computer's folder, unless it is open already.
  void usar(const Computador& c) {
    if (aberto != &c) reabrir(c);
  }
  // Opens the computer's folder as a start of the program would: the data and the sync tables
  // are read again from its files.
  void reabrir(const Computador& c) {
    aberto = &c;
    bancoTrocarPasta([] { pcPublicar(PcEstado{}); });
    scEsquecer();
    bancoTrocarPasta([&] { abrirPastaDaConta(c.base, conta); });
    EXPECT_TRUE(gravarEntrada(nuvemServidor(), c.token, conta));
  }

  // The page's edit on the computer: v is the whole record, "null" deletes it.
  void editar(const Computador& c, const std::string& k, const std::string& id, const std::string& v) {
    usar(c);
    std::lock_guard g(sincTrava);
    auto r = aplicarMudancasLocaisTravadoDe(*bancoAberto(), {{k, id, v}}, 1700000000000, "tavik");
    ASSERT_TRUE(r) << r.error().msg;
  }

  ScFeito enviar(const Computador& c) {
    usar(c);
    auto s = scSegredos();
    EXPECT_TRUE(s) << (s ? "" : s.error().msg);
    return s ? scEnviar(*s) : ScFeito{0, s.error()};
  }
  ScFeito puxar(const Computador& c) {
    usar(c);
    auto s = scSegredos();
    EXPECT_TRUE(s) << (s ? "" : s.error().msg);
    return s ? scPuxar(*s) : ScFeito{0, s.error()};
  }
  // Rounds on every computer until no queue holds anything (at most 10 rounds).
  void quieto() {
    for (int volta = 0; volta < 10; ++volta) {
      bool vazias = true;
      for (auto& c : computadores) {
        ASSERT_NO_FATAL_FAILURE(sincronizar(*c));
        vazias = vazias && fila(*c).empty();
      }
      if (vazias) return;
    }
    for (auto& c : computadores) {
      std::string t;
      for (auto& [k, m] : fila(*c)) t += k + " " + scMudJSON(m).value_or("?") + "\n";
      ASSERT_TRUE(fila(*c).empty()) << c->nome << " keeps sending:\n" << t;
    }
  }
  // Sends, then pulls; both without error.
  void sincronizar(const Computador& c) {
    auto e = enviar(c);
    ASSERT_FALSE(e.erro) << c.nome << ": " << e.erro->msg;
    auto p = puxar(c);
    ASSERT_FALSE(p.erro) << c.nome << ": " << p.erro->msg;
  }

  // The record as the computer's store holds it; "" when absent.
  std::string registro(const Computador& c, const std::string& k, const std::string& id) {
    usar(c);
    auto b = bancoAberto();
    EXPECT_TRUE(bancoPronto(*b));
    std::lock_guard g(b->trava);
    auto col = b->colecoes.find(k);
    if (col == b->colecoes.end()) return "";
    auto r = col->second.find(id);
    return r == col->second.end() ? "" : r->second;
  }
  // A copy of the computer's sync state as its files hold it.
  ScEstado estado(const Computador& c) {
    usar(c);
    std::lock_guard g(sincTrava);
    scCarregar();
    return scEstado;
  }
  std::map<std::string, ScMud> fila(const Computador& c) {
    usar(c);
    std::lock_guard g(sincTrava);
    scCarregar();
    return scFila;
  }
  nlohmann::ordered_json avisos(const Computador& c) {
    usar(c);
    std::lock_guard g(sincTrava);
    scCarregar();
    return scConflitosNaoVistos();
  }
  // The service's journal knobs (see service/teste.hpp).
  void diario(const nlohmann::json& botoes) {
    auto r = n.cliente().Post("/teste/diario", botoes.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200);
  }
};

}  // namespace apoio
