#pragma once
// The booking assistant's webhook receiver, for tests: HTTPS on 127.0.0.1 with a certificate from
// a root of its own (trusted by the program through TAVIK_CA_EXTRA in a development build). It
// keeps every request's raw body and headers and answers with the status the test sets: 204, 500,
// a 302, or late.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/apoio/servidor_local.hpp"

namespace falso {

// A root and a server certificate for 127.0.0.1, made by openssl once per test binary.
struct CertificadosWebhook {
  std::string pasta = apoio::pastaTemporaria("webhook-tls");
  bool ok = true;
  std::string arq(const std::string& n) const { return pasta + "/" + n; }
  void rodar(const std::vector<std::string>& a) { ok = ok && apoio::rodar(a).status == 0; }
  CertificadosWebhook() {
    rodar({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
           arq("raiz.key"), "-out", arq("raiz.pem"), "-subj", "/CN=raiz dos testes", "-days", "2"});
    std::ofstream(arq("ext")) << "subjectAltName=IP:127.0.0.1\n";
    rodar({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
           arq("srv.key"), "-out", arq("srv.csr"), "-subj", "/CN=127.0.0.1"});
    rodar({"openssl", "x509", "-req", "-in", arq("srv.csr"), "-CA", arq("raiz.pem"), "-CAkey", arq("raiz.key"),
           "-CAcreateserial", "-days", "2", "-extfile", arq("ext"), "-out", arq("srv.pem")});
  }
};

inline const CertificadosWebhook& certificadosWebhook() {
  static const CertificadosWebhook c;
  return c;
}

struct WebhookTolvi : apoio::ServidorLocal<httplib::SSLServer> {
  struct Pedido {
    std::string corpo;
    httplib::Headers cabecalhos;
  };
  std::atomic<int> status{204};
  std::atomic<int> atrasoMs{0};
  // Per request: the status to answer instead of `status` (0: use it).
  std::function<int(const std::string& corpo)> decidir;

  WebhookTolvi()
      : ServidorLocal(certificadosWebhook().arq("srv.pem").c_str(), certificadosWebhook().arq("srv.key").c_str()) {
    // one request per connection: a kept-alive one would hold the server's stop for seconds
    srv.set_keep_alive_max_count(1);
    srv.Post("/avisos", [this](const httplib::Request& q, httplib::Response& r) {
      int s = status.load();
      {
        std::lock_guard g(m_);
        pedidos_.push_back({q.body, q.headers});
        if (decidir)
          if (int d = decidir(q.body)) s = d;
      }
      if (int ms = atrasoMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      if (s == 302) r.set_header("Location", "https://127.0.0.1:1/outro");
      r.status = s;
    });
  }
  ~WebhookTolvi() { parar(); }
  std::string endereco() const { return url("/avisos", "https"); }
  std::vector<Pedido> pedidos() {
    std::lock_guard g(m_);
    return pedidos_;
  }
  void esquecer() {
    std::lock_guard g(m_);
    pedidos_.clear();
  }

 private:
  std::mutex m_;
  std::vector<Pedido> pedidos_;
};

}  // namespace falso
