#pragma once
// The local HTTP server: cpp-httplib with a large thread pool, every request handed to one
// handler chain with its body left unread so handlers can stream it.
#include <memory>
#include <string>
#include <thread>

#include "base/erro.hpp"
#include "base/http.hpp"

class Servidor {
 public:
  Servidor();
  ~Servidor();
  // Binds the listener; the error carries the system's text.
  Resultado<void> abrir(const std::string& host, int porta);
  int portaAberta() const { return porta_; }
  // Serves in a thread of its own.
  void iniciar(Manipulador cadeia);
  // Closes the listener; in-flight requests get at most espera to finish.
  void parar(std::chrono::milliseconds espera);

 private:
  std::unique_ptr<httplib::Server> srv_;
  Manipulador cadeia_;
  std::thread fio_;
  int porta_ = 0;
  bool parado_ = false;
};
