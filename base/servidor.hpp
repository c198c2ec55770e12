#pragma once
// The HTTP server of both programs: cpp-httplib parses requests and writes answers; the
// connection loop is ours, so that a request head has a size and a time limit, a body nobody
// reads is never kept, a slow client holds no one else's worker, and one client address has a
// bounded number of connections.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/erro.hpp"
#include "base/http.hpp"

struct LimitesHttp {
  size_t cabecalhoBytes = 0;              // request line and headers together
  size_t cabecalhos = 0;                  // header lines of one request
  std::chrono::seconds prazoCabecalho{};  // from its first byte, the whole head arrives within this
  std::chrono::seconds prazoCorpo{};      // a body may start slowly for this long...
  size_t corpoTaxaMinima = 0;             // ...then keeps up at least this many bytes per second
  size_t descarte = 0;                    // a body nobody read up to this size is dropped; a larger one closes
  size_t conexoes = 0;                    // open connections in all
  size_t conexoesPorEndereco = 0;         // open connections of one client address
  std::chrono::seconds ociosa{};          // a kept-alive connection waits this long for a request
  size_t pedidosPorConexao = 0;
};
// The defaults of each program, each one replaced by its environment variable when set.
LimitesHttp limitesLocais();
LimitesHttp limitesServico();

class Conexoes;

class Servidor {
 public:
  // Plain HTTP, or TLS when cert and chave name the certificate and key files.
  explicit Servidor(LimitesHttp limites = limitesLocais(), const std::string& cert = "",
                    const std::string& chave = "");
  ~Servidor();
  // TLS whose context the caller prepares (certificate, key, versions); false from it fails.
  Servidor(LimitesHttp limites, std::function<bool(SSL_CTX&)> prepararTls);
  // False when the certificate and key could not be used.
  bool valido() const;
  // Binds the listener; the error carries the system's text.
  Resultado<void> abrir(const std::string& host, int porta);
  int portaAberta() const { return porta_; }
  // What answers the library makes itself (400, 414, ...) carry, before they go out.
  void aoErro(std::function<void(Resposta&)> f);
  // Serves in a thread of its own.
  void iniciar(Manipulador cadeia);
  // Stops listening; in-flight requests get espera to finish, then their connections are cut and
  // every worker is joined.
  void parar(std::chrono::milliseconds espera);

 private:
  void configurar(const LimitesHttp& limites);
  std::unique_ptr<Conexoes> conexoes_;
  std::unique_ptr<httplib::Server> srv_;
  std::function<void()> ampliarFila_;
  Manipulador cadeia_;
  std::thread fio_;
  int porta_ = 0;
};
