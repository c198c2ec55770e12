#include "base/servidor.hpp"

#include <cerrno>
#include <cstring>
#include <future>

Servidor::Servidor() : srv_(std::make_unique<httplib::Server>()) {
  // long requests (uploads, long polls) must not starve the page
  srv_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  srv_->set_read_timeout(std::chrono::seconds(20));
  srv_->set_write_timeout(std::chrono::seconds(120));
  srv_->set_keep_alive_timeout(30);
  srv_->set_payload_max_length(std::numeric_limits<size_t>::max());
  auto comCorpo = [this](const httplib::Request& q, httplib::Response& r,
                         const httplib::ContentReader& leitor) {
    Pedido p(q, &leitor);
    cadeia_(p, r);
  };
  auto semCorpo = [this](const httplib::Request& q, httplib::Response& r) {
    Pedido p(q, nullptr);
    cadeia_(p, r);
  };
  srv_->Get(".*", semCorpo);
  srv_->Options(".*", semCorpo);
  srv_->Post(".*", comCorpo);
  srv_->Put(".*", comCorpo);
  srv_->Patch(".*", comCorpo);
  srv_->Delete(".*", comCorpo);
}

Servidor::~Servidor() {
  if (fio_.joinable() && !parado_) {
    srv_->stop();
    fio_.join();
  }
}

Resultado<void> Servidor::abrir(const std::string& host, int porta) {
  errno = 0;
  if (porta == 0) {
    int p = srv_->bind_to_any_port(host);
    if (p <= 0) return falha(std::string("listen tcp ") + host + ": " + std::strerror(errno));
    porta_ = p;
    return {};
  }
  if (!srv_->bind_to_port(host, porta))
    return falha("listen tcp " + host + ":" + std::to_string(porta) + ": " +
                 (errno ? std::strerror(errno) : "address already in use"));
  porta_ = porta;
  return {};
}

void Servidor::iniciar(Manipulador cadeia) {
  cadeia_ = std::move(cadeia);
  fio_ = std::thread([this] { srv_->listen_after_bind(); });
}

void Servidor::parar(std::chrono::milliseconds espera) {
  if (!fio_.joinable() || parado_) return;
  parado_ = true;
  srv_->stop();
  // the pool joins its workers; a stuck request must not hold the exit past the limit
  auto pronto = std::make_shared<std::promise<void>>();
  auto fim = pronto->get_future();
  std::thread([this, pronto] {
    fio_.join();
    pronto->set_value();
  }).detach();
  fim.wait_for(espera);
}
