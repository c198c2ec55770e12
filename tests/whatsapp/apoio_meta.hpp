#pragma once
// Meta's Graph API stand-in for the WhatsApp tests: a test CA and a certificate for 127.0.0.1 made
// by openssl, the fake started over HTTPS with them, its request log and fault rules (tavik-nuvem's
// test mode, service/teste.hpp) reached with the CA trusted.
//
//   apoio::Meta m;
//   ASSERT_TRUE(m.iniciar("token-da-clinica"));
//   ... TAVIK_GRAPH_URL = m.url(), TAVIK_CA_EXTRA = m.ca() ...
//   m.falhar({{"caminho", "/123/messages"}, {"status", 400}, {"corpo", ...}});
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio {

struct Meta {
  std::string pasta;
  int porta = 0;
  pid_t pid = -1;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(porta); }
  std::string ca() const { return pasta + "/ca.pem"; }

  // A CA of this test and a leaf for 127.0.0.1 signed by it; false when openssl failed.
  bool certificados() {
    auto ok = [](const std::vector<std::string>& a) { return rodar(a).status == 0; };
    escreverTexto(pasta + "/folha.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    return ok({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
               "2", "-subj", "/CN=CA de teste do WhatsApp", "-addext", "basicConstraints=critical,CA:TRUE",
               "-addext", "keyUsage=critical,keyCertSign", "-keyout", pasta + "/ca.key", "-out", ca()}) &&
           ok({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
               "/CN=127.0.0.1", "-keyout", pasta + "/chave.pem", "-out", pasta + "/folha.csr"}) &&
           ok({"openssl", "x509", "-req", "-in", pasta + "/folha.csr", "-CA", ca(), "-CAkey", pasta + "/ca.key",
               "-CAcreateserial", "-days", "2", "-extfile", pasta + "/folha.ext", "-out", pasta + "/cert.pem"});
  }

  // extra: the app, its secret, the business account and its number ({"--app", ID, ...}).
  bool iniciar(const std::string& token, const std::vector<std::string>& extra = {}) {
    pasta = pastaTemporaria("meta");
    if (!certificados()) return false;
    std::vector<std::string> args = {TAVIK_META_BIN, "--cert", pasta + "/cert.pem", "--chave", pasta + "/chave.pem",
                                     "--token", token};
    args.insert(args.end(), extra.begin(), extra.end());
    porta = iniciarFalso(std::move(args), pid);
    return porta > 0;
  }

  // A client that trusts only the test CA.
  std::unique_ptr<httplib::SSLClient> cliente() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", porta);
    c->set_ca_cert_path(ca().c_str());
    c->enable_server_certificate_verification(true);
    apoio::limitarAoTravamento(*c);
    return c;
  }
  nlohmann::json pedidos(const std::string& caminho = "") const {
    auto r = cliente()->Get(caminho.empty() ? "/teste/pedidos" : "/teste/pedidos?caminho=" + caminho);
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  }
  bool falhar(const nlohmann::json& regra) const {
    auto r = cliente()->Post("/teste/falhas", regra.dump(), "application/json");
    return r && r->status == 200;
  }
  void semFalhas() const { cliente()->Delete("/teste/falhas"); }

  ~Meta() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

 private:
  static void escreverTexto(const std::string& arq, const std::string& texto) {
    FILE* f = std::fopen(arq.c_str(), "w");
    if (!f) return;
    std::fputs(texto.c_str(), f);
    std::fclose(f);
  }
};

// n bytes of a PDF's shape: a real header and trailer around every byte value, CR LF among them.
inline std::string pdfDeTeste(size_t n) {
  std::string r = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  for (size_t i = 0; r.size() + 6 < n; ++i) r += char(i % 256);
  return r + "\n%%EOF";
}

}  // namespace apoio
