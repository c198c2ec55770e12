/*
 * Runs a loopback HTTP server in place of the shared-number service and points the program at it
 * through TAVIK_NUVEM, on top of the Fila fixture. Each request to a registered path is logged and
 * then answered from a table the tests fill, or with a default. Requests are handled on the
 * server's threads, so one mutex guards both the log and the table, and tests read copies. Setup
 * order matters: the server must be up before its address goes into the environment, and the
 * account is saved with that address afterwards.
 */
#pragma once
// The shared number against a stand-in of the vendor's service on loopback: it records every call
// and answers as each test sets; the account signed in with a token; the own number off.
#include <httplib.h>

#include <mutex>

#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/servidor_local.hpp"
#include "tests/whatsapp/apoio_fila.hpp"
#include "whatsapp/whatsapp_central_envio.hpp"
#include "whatsapp/whatsapp_envio_rotas.hpp"
#include "whatsapp/whatsapp_respostas.hpp"
#include "whatsapp/whatsapp_rotas.hpp"

namespace apoio {

struct Central : apoio::Fila {
  struct Chamada {
    std::string metodo, caminho;
    nlohmann::json corpo;
    std::string token;
  };
  apoio::ServidorLocal<> srv;
  std::mutex m;
  std::vector<Chamada> chamadas;
  std::map<std::string, std::pair<int, nlohmann::json>> respostas;  // "METODO caminho" → status, body
  int ids = 0;

  void SetUp() override {
    apoio::Fila::SetUp();
    auto tratar = [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard g(m);
      // Parsing without exceptions turns an empty or malformed body into a discarded value, so the
      // call is still logged.
      chamadas.push_back({q.method, q.path, nlohmann::json::parse(q.body, nullptr, false),
                          q.get_header_value("Authorization")});
      auto it = respostas.find(q.method + " " + q.path);
      nlohmann::json corpo = {{"ok", true}};
      int st = 200;
      // A set answer stays in force for every later call with that method and path. Default sends
      // number their ids wamid.c1, wamid.c2 and so on; a set answer uses up no number.
      if (it != respostas.end()) std::tie(st, corpo) = it->second;
      else if (q.path == "/api/whatsapp/central/enviar")
        corpo = {{"id", "wamid.c" + std::to_string(++ids)}, {"texto", "Olá do Tavik"}, {"modelo", "tavik_x"}};
      r.status = st;
      r.set_content(corpo.dump(), "application/json");
    };
    for (const char* c : {"/api/whatsapp/central", "/api/whatsapp/central/termos", "/api/whatsapp/central/enviar",
                          "/api/whatsapp/central/responder"}) {
      srv.srv.Get(c, tratar);
      srv.srv.Put(c, tratar);
      srv.srv.Post(c, tratar);
      srv.srv.Delete(c, tratar);
    }
    // One request per connection, so no idle kept-alive connection is left over when the server
    // stops.
    srv.srv.set_keep_alive_max_count(1);
    ASSERT_TRUE(srv.iniciar());
    ambiente.definir("TAVIK_NUVEM", srv.url());
    entrar("token-da-central");
    // Fila::SetUp already saved the configuration with the own number, so it is cleared and saved
    // again here.
    c.PhoneID.clear();
    c.Token.clear();
    c.Central = true;
    salvarConfig();
    whatsappCentralGanchos();
  }
  void TearDown() override {
    waGancho::mandarCentral = nullptr;
    waGancho::docCentral = nullptr;
    waGancho::notaCentral = nullptr;
    waGancho::wcResponder = nullptr;
    waGancho::centralRotas = nullptr;
    srv.parar();
    apoio::Fila::TearDown();
  }
  // An empty token leaves the account without one, which lets a test act as signed out.
  void entrar(const std::string& token) {
    std::lock_guard g(contaTrava);
    contaCfg k = contaLer();
    k.servidor = nuvemServidor();
    k.conta = "conta-1";
    k.tokenCifrado = token.empty() ? "" : guardarSegredo(token).value_or("");
    ASSERT_TRUE(contaGravar(k));
  }
  void responder(const std::string& chave, int status, nlohmann::json corpo) {
    std::lock_guard g(m);
    respostas[chave] = {status, std::move(corpo)};
  }
  std::vector<Chamada> feitas(const std::string& caminho = "") {
    std::lock_guard g(m);
    std::vector<Chamada> r;
    for (const auto& c : chamadas)
      if (caminho.empty() || c.caminho == caminho) r.push_back(c);
    return r;
  }
  std::vector<nlohmann::json> envios() {
    std::vector<nlohmann::json> r;
    // feitas takes m itself; locking it here too would deadlock, as the mutex is not recursive.
    for (const auto& c : feitas("/api/whatsapp/central/enviar")) r.push_back(c.corpo);
    return r;
  }
  // A patient with the shared number's consent as given.
  void pacSim(const std::string& id, const std::string& tel, nlohmann::json tavik) {
    pac(id, {{"nome", "Maria Souza"}, {"tel", tel}, {"waPref", {{"tavik", tavik}}}});
  }
};

}  // namespace apoio
