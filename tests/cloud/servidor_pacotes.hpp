#pragma once
// A stand-in for the vendor's update paths on 127.0.0.1: the announcement, a package served with
// Range and If-Range, and release notes, with faults on request (a status, a connection cut after
// some bytes, a pause in the middle of the body, Range ignored). It records what it was asked.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/apoio/servidor_local.hpp"

namespace servidor_pacotes {

struct Pedido {
  std::string caminho, range, ifRange, autorizacao;
};

struct Servidor {
  apoio::ServidorLocal<> local;
  httplib::Server& srv = local.srv;

  std::mutex m;
  std::string anuncio = "{}";
  std::string pacote;
  std::string etag;  // the package's digest: If-Range must name it
  std::string notas;
  int statusNotas = 200;
  std::vector<int> statusPacote;  // one per request while there are any: answered instead
  long long cortarEm = -1;        // the first answer of the package stops after this many bytes
  long long pararEm = -1;         // ... or pauses there for `pausa`
  std::chrono::milliseconds pausa{0};
  bool ignorarRange = false;
  std::vector<Pedido> pedidos;

  Servidor() {
    srv.Get("/api/versao", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard g(m);
      anotar(q);
      r.set_content(anuncio, "application/json");
    });
    srv.Get("/notas", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard g(m);
      anotar(q);
      r.status = statusNotas;
      r.set_content(notas, "text/html");
    });
    srv.Get("/pacote", [this](const httplib::Request& q, httplib::Response& r) { servirPacote(q, r); });
    srv.set_keep_alive_max_count(1);  // no idle connection holds up the stop at the end of a test
    EXPECT_TRUE(local.iniciar());
  }
  // before the members its handlers use
  ~Servidor() { local.parar(); }
  std::string url(const std::string& caminho = "") const { return local.url(caminho); }

  std::vector<Pedido> pedidosDe(const std::string& caminho) {
    std::lock_guard g(m);
    std::vector<Pedido> r;
    for (auto& p : pedidos)
      if (p.caminho == caminho) r.push_back(p);
    return r;
  }

 private:
  void anotar(const httplib::Request& q) {
    pedidos.push_back({q.path, q.get_header_value("Range"), q.get_header_value("If-Range"),
                       q.get_header_value("Authorization")});
  }

  void servirPacote(const httplib::Request& q, httplib::Response& r) {
    // the library would cut the body by the Range header on its own; the answer is ours
    const_cast<httplib::Request&>(q).ranges.clear();
    std::lock_guard g(m);
    anotar(q);
    if (!statusPacote.empty()) {
      r.status = statusPacote.front();
      statusPacote.erase(statusPacote.begin());
      r.set_content("{\"erro\":\"falha de teste\"}", "application/json");
      return;
    }
    size_t inicio = 0;
    std::string range = q.get_header_value("Range");
    bool vale = !ignorarRange && range.starts_with("bytes=") && range.back() == '-' &&
                (!q.has_header("If-Range") || q.get_header_value("If-Range") == "\"" + etag + "\"");
    if (vale) inicio = std::min<size_t>(std::stoull(range.substr(6)), pacote.size());
    r.status = vale ? 206 : 200;
    if (vale)
      r.set_header("Content-Range", "bytes " + std::to_string(inicio) + "-" + std::to_string(pacote.size() - 1) + "/" +
                                        std::to_string(pacote.size()));
    std::string corpo = pacote.substr(inicio);
    long long corte = cortarEm, parada = pararEm;
    auto espera = pausa;
    cortarEm = pararEm = -1;
    r.set_content_provider(corpo.size(), "application/zip",
                           [corpo, corte, parada, espera](size_t off, size_t len, httplib::DataSink& sink) {
                             size_t n = std::min<size_t>(len, 4096);
                             if (corte >= 0 && off + n > size_t(corte)) {
                               sink.write(corpo.data() + off, size_t(corte) - off);
                               return false;  // the connection drops here
                             }
                             if (parada >= 0 && off <= size_t(parada) && off + n > size_t(parada))
                               std::this_thread::sleep_for(espera);
                             sink.write(corpo.data() + off, n);
                             return true;
                           });
  }
};

}  // namespace servidor_pacotes
