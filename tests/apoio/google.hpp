#pragma once
// Starts the Google fake (tests/fakes/google) over HTTPS with a certificate of a test CA that
// openssl makes here, and points the program's Google settings at it:
//
//   apoio::Google g;
//   ASSERT_TRUE(g.iniciar());          // sets TAVIK_CA_EXTRA and the TAVIK_GOOGLE_* variables
//   g.config({{"email", "ana@exemplo.com"}});
//   auto pedidos = g.pedidos("/token");
//
// The variables go back as they were when the object ends.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio {

struct Google {
  std::string pasta = pastaTemporaria("google");
  int porta = 0;
  pid_t pid = -1;
  Variaveis ambiente;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(porta); }
  std::string arq(const std::string& nome) const { return pasta + "/" + nome; }

  // A CA and a certificate for 127.0.0.1 signed by it.
  bool certificados() {
    std::ofstream(arq("srv.ext")) << "subjectAltName=IP:127.0.0.1\n";
    const std::vector<std::vector<std::string>> passos = {
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
         arq("ca.key"), "-out", arq("ca.pem"), "-subj", "/CN=CA de teste do Google falso", "-days", "2"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
         arq("srv.key"), "-out", arq("srv.csr"), "-subj", "/CN=127.0.0.1"},
        {"openssl", "x509", "-req", "-in", arq("srv.csr"), "-CA", arq("ca.pem"), "-CAkey", arq("ca.key"),
         "-CAcreateserial", "-days", "2", "-extfile", arq("srv.ext"), "-out", arq("srv.pem")}};
    for (const auto& p : passos)
      if (rodar(p).status != 0) return false;
    return true;
  }

  bool iniciar(const std::string& clienteId = "cliente-teste", const std::string& segredo = "segredo-do-cliente") {
    if (!certificados()) return false;
    // "falso-google ouvindo em https://127.0.0.1:<port>/"
    porta = iniciarFalso({TAVIK_FALSO_GOOGLE_BIN, "--cert", arq("srv.pem"), "--chave", arq("srv.key")}, pid,
                         arq("falso.log"));
    ambiente.definir("TAVIK_CA_EXTRA", arq("ca.pem"));
    ambiente.definir("TAVIK_GOOGLE_AUTH_URL", url() + "/o/oauth2/v2/auth");
    ambiente.definir("TAVIK_GOOGLE_TOKEN_URL", url() + "/token");
    ambiente.definir("TAVIK_GOOGLE_API_URL", url() + "/calendar/v3/");
    ambiente.definir("TAVIK_GOOGLE_ID", clienteId);
    ambiente.definir("TAVIK_GOOGLE_SEGREDO", segredo);
    return porta > 0 && config({{"clientId", clienteId}, {"clientSecret", segredo}}).is_object();
  }

  // The control and test paths, over TLS checked against the test CA.
  std::unique_ptr<httplib::SSLClient> cliente() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", porta);
    c->set_ca_cert_path(pasta + "/ca.pem");
    c->enable_server_certificate_verification(true);
    limitarAoTravamento(*c);
    return c;
  }
  nlohmann::json pedir(const std::string& metodo, const std::string& caminho, const nlohmann::json& corpo = nullptr) {
    auto c = cliente();
    auto r = metodo == "GET"      ? c->Get(caminho)
             : metodo == "DELETE" ? c->Delete(caminho)
                                  : c->Post(caminho, corpo.is_null() ? "{}" : corpo.dump(), "application/json");
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  }
  nlohmann::json config(const nlohmann::json& mudar) { return pedir("POST", "/controle/config", mudar); }
  nlohmann::json calendarios() { return pedir("GET", "/controle/calendarios"); }
  nlohmann::json pedidos(const std::string& caminho = "") {
    return pedir("GET", caminho.empty() ? "/teste/pedidos" : "/teste/pedidos?caminho=" + caminho);
  }
  void esquecerPedidos() { pedir("DELETE", "/teste/pedidos"); }
  bool falhar(const nlohmann::json& regra) { return pedir("POST", "/teste/falhas", regra).is_object(); }
  // Google's error object with that reason, on the next vezes requests of the path.
  bool recusar(const std::string& caminho, int status, const std::string& motivo, const std::string& mensagem,
               int vezes = 1) {
    return pedir("POST", "/controle/recusar",
                 {{"caminho", caminho}, {"status", status}, {"motivo", motivo}, {"mensagem", mensagem}, {"vezes", vezes}})
        .is_object();
  }

  // The consent step as the browser would go through it: the code and state of the redirect
  // address, or the whole redirect address when it carries no code.
  struct Consentimento {
    int status = 0;
    std::string local;  // the redirect's Location
    std::string codigo, estado;
  };
  Consentimento consentir(const std::string& consulta) {
    Consentimento k;
    auto c = cliente();
    auto r = c->Get("/o/oauth2/v2/auth?" + consulta);
    if (!r) return k;
    k.status = r->status;
    k.local = r->get_header_value("Location");
    auto q = k.local.find('?');
    if (q == std::string::npos) return k;
    httplib::Params ps;
    httplib::detail::parse_query_text(k.local.substr(q + 1), ps);
    if (auto it = ps.find("code"); it != ps.end()) k.codigo = it->second;
    if (auto it = ps.find("state"); it != ps.end()) k.estado = it->second;
    return k;
  }

  ~Google() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace apoio
