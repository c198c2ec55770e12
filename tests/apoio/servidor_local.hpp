#pragma once
// A cpp-httplib server of a test on 127.0.0.1, on a thread of its own: serving when iniciar
// returns, stopped and joined when it goes, however the test ended.
#include <httplib.h>

#include <chrono>
#include <thread>
#include <utility>

#include "tests/apoio/processo.hpp"

namespace apoio {

template <class S = httplib::Server>
struct ServidorLocal {
  S srv;
  int porta = 0;

  template <class... A>
  explicit ServidorLocal(A&&... a) : srv(std::forward<A>(a)...) {}
  ServidorLocal(const ServidorLocal&) = delete;
  ServidorLocal& operator=(const ServidorLocal&) = delete;

  // False when no port could be had or the server did not start listening.
  bool iniciar() {
    porta = srv.bind_to_any_port("127.0.0.1");
    if (porta <= 0) return false;
    fio_ = std::thread([this] { srv.listen_after_bind(); });
    // stop() before the loop runs would be lost, and the join below would wait forever
    return esperar([this] { return srv.is_running(); }, std::chrono::seconds(30));
  }
  std::string url(const std::string& caminho = "", const std::string& esquema = "http",
                  const std::string& host = "127.0.0.1") const {
    return esquema + "://" + host + ":" + std::to_string(porta) + caminho;
  }
  // Stops and joins; what the handlers use may go after this.
  void parar() {
    if (!fio_.joinable()) return;
    esperar([this] { return srv.is_running(); }, std::chrono::seconds(30));
    srv.stop();
    fio_.join();
  }
  ~ServidorLocal() { parar(); }

 private:
  std::thread fio_;
};

}  // namespace apoio
