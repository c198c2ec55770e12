#pragma once
// The booking assistant's webhook receiver, for tests: HTTPS on 127.0.0.1 with a certificate from
// a root of its own (trusted by the program through TAVIK_CA_EXTRA in a development build). It
// keeps every request's raw body and headers and answers with the status the test sets: 204, 500,
// a 302, or late.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/apoio/certificados_locais.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/servidor_local.hpp"

namespace falso {

// A root and a server certificate for 127.0.0.1, made once per test binary.
struct CertificadosWebhook {
  std::string pasta = apoio::pastaTemporaria("webhook-tls");
  bool ok = apoio::certificadosLocais(pasta);
  std::string arq(const std::string& n) const { return pasta + "/" + n; }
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
