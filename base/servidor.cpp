#include "base/servidor.hpp"

#include <openssl/ssl.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/config.hpp"
#include "base/soquete.hpp"
#include "base/soquete_sistema.hpp"

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

namespace {
size_t numeroDoAmbiente(const char* nome, size_t padrao) {
  std::string v = envSempre(nome);
  size_t n = 0;
  auto [fim, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || fim != v.data() + v.size() || n == 0) return padrao;
  return n;
}

std::chrono::seconds segundosDoAmbiente(const char* nome, std::chrono::seconds padrao) {
  return std::chrono::seconds(numeroDoAmbiente(nome, size_t(padrao.count())));
}

LimitesHttp doAmbiente(LimitesHttp l) {
  l.cabecalhoBytes = numeroDoAmbiente("TAVIK_HTTP_CABECALHO_BYTES", l.cabecalhoBytes);
  l.cabecalhos = numeroDoAmbiente("TAVIK_HTTP_CABECALHOS", l.cabecalhos);
  l.prazoCabecalho = segundosDoAmbiente("TAVIK_HTTP_PRAZO_CABECALHO", l.prazoCabecalho);
  l.prazoCorpo = segundosDoAmbiente("TAVIK_HTTP_PRAZO_CORPO", l.prazoCorpo);
  l.corpoTaxaMinima = numeroDoAmbiente("TAVIK_HTTP_CORPO_TAXA", l.corpoTaxaMinima);
  l.descarte = numeroDoAmbiente("TAVIK_HTTP_DESCARTE", l.descarte);
  l.conexoes = numeroDoAmbiente("TAVIK_HTTP_CONEXOES", l.conexoes);
  l.conexoesPorEndereco = numeroDoAmbiente("TAVIK_HTTP_CONEXOES_POR_ENDERECO", l.conexoesPorEndereco);
  l.ociosa = segundosDoAmbiente("TAVIK_HTTP_OCIOSA", l.ociosa);
  l.pedidosPorConexao = numeroDoAmbiente("TAVIK_HTTP_PEDIDOS_POR_CONEXAO", l.pedidosPorConexao);
  return l;
}

// What the handlers of one request tell the connection loop, on the same thread.
struct EstadoPedido {
  bool corpoPendente = true;  // unknown until the head is read: the connection closes
  std::optional<size_t> comprimento;   // the declared body length
  int recusar = 0;                     // a status answered before any route
  bool fechar = false;                 // the answer ends the connection
  std::function<bool()> restoPequeno;  // whether what is left of the body is dropped in place
  std::function<bool()> pularResto;    // drops it; false when the client did not send it
  httplib::Request* pedido = nullptr;  // the library's own request, while a route reads its body
};
thread_local EstadoPedido* pedidoAtual = nullptr;

void enderecoDe(socket_t fd, bool local, std::string& ip, int& porta) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  int r = local ? ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n)
                : ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n);
  char host[NI_MAXHOST] = "", serv[NI_MAXSERV] = "";
  if (r != 0 || ::getnameinfo(reinterpret_cast<sockaddr*>(&a), n, host, sizeof host, serv, sizeof serv,
                              NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    ip.clear();
    porta = -1;
    return;
  }
  ip = host;
  porta = std::atoi(serv);
}

bool esperar(socket_t fd, EventoSoquete evento, ms t) {
  return soqueteEsperar(uintptr_t(fd), evento, t);  // a hang-up counts: the read that follows sees the end
}

// The worker threads: one per connection being served, made when none is free, up to maximo;
// an idle connection costs a thread, never another client's turn.
class Fios : public httplib::TaskQueue {
 public:
  explicit Fios(size_t maximo) : maximo_(maximo) {}
  void enqueue(std::function<void()> fn) override {
    std::lock_guard l(m_);
    fila_.push_back(std::move(fn));
    if (fila_.size() > livres_ && fios_.size() < maximo_)
      fios_.emplace_back([this] { trabalhar(); });
    else
      cv_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard l(m_);
      fim_ = true;
    }
    cv_.notify_all();
    for (auto& f : fios_) f.join();  // the listener enqueues nothing once it calls this
  }

 private:
  void trabalhar() {
    std::unique_lock l(m_);
    for (;;) {
      ++livres_;
      cv_.wait(l, [&] { return !fila_.empty() || fim_; });
      --livres_;
      if (fila_.empty()) return;
      auto fn = std::move(fila_.front());
      fila_.pop_front();
      l.unlock();
      fn();
      l.lock();
    }
  }
  const size_t maximo_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> fila_;
  std::vector<std::thread> fios_;
  size_t livres_ = 0;
  bool fim_ = false;
};

// A connection as cpp-httplib reads and writes it, with the head and body limits applied.
class Fluxo : public httplib::Stream {
 public:
  Fluxo(socket_t fd, SSL* ssl, const LimitesHttp& l, ms leitura, ms escrita)
      : fd_(fd), ssl_(ssl), lim_(l), leitura_(leitura), escrita_(escrita) {}

  bool is_readable() const override { return temDados() || esperar(fd_, EventoSoquete::leitura, leitura_); }
  bool is_writable() const override { return esperar(fd_, EventoSoquete::escrita, escrita_); }
  ssize_t read(char* p, size_t n) override {
    if (ini_ == fim_) {
      ssize_t r = encher();
      if (r <= 0) return r;
    }
    size_t k = std::min(n, fim_ - ini_);
    if (fase_ == Fase::cabeca) {
      if (contados_ >= lim_.cabecalhoBytes) return -1;
      k = std::min(k, lim_.cabecalhoBytes - contados_);
    }
    contados_ += k;
    std::memcpy(p, buf_ + ini_, k);
    ini_ += k;
    return ssize_t(k);
  }
  ssize_t write(const char* p, size_t n) override {
    if (!esperar(fd_, EventoSoquete::escrita, escrita_)) return -1;
    if (ssl_) {
      int r = SSL_write(ssl_, p, int(std::min(n, size_t(INT_MAX))));
      return r > 0 ? r : -1;
    }
    return soqueteEnviar(uintptr_t(fd_), p, n);
  }
  void get_remote_ip_and_port(std::string& ip, int& porta) const override { enderecoDe(fd_, false, ip, porta); }
  void get_local_ip_and_port(std::string& ip, int& porta) const override { enderecoDe(fd_, true, ip, porta); }
  socket_t socket() const override { return fd_; }

  // The request line and headers start: their bytes count from here, their time too.
  void cabeca() {
    fase_ = Fase::cabeca;
    contados_ = 0;
    prazo_ = Relogio::now() + lim_.prazoCabecalho;
  }
  void corpo() {
    fase_ = Fase::corpo;
    contados_ = 0;
    prazo_ = Relogio::now() + lim_.prazoCorpo;
  }
  bool esperarPedido(ms t) const { return temDados() || esperar(fd_, EventoSoquete::leitura, t); }
  size_t corpoLido() const { return fase_ == Fase::corpo ? contados_ : 0; }
  // Reads and drops exactly n more bytes of the body, at its minimum rate.
  bool pular(size_t n) {
    char lixo[16384];
    while (n > 0) {
      ssize_t k = read(lixo, std::min(n, sizeof lixo));
      if (k <= 0) return false;
      n -= size_t(k);
    }
    return true;
  }
  // Reads and drops at most limite bytes for at most t.
  void descartar(size_t limite, ms t) {
    fase_ = Fase::fora;
    auto fim = Relogio::now() + t;
    char lixo[16384];
    size_t total = 0;
    while (total < limite && esperar(fd_, EventoSoquete::leitura, std::chrono::duration_cast<ms>(fim - Relogio::now()))) {
      ssize_t n = ssl_ ? SSL_read(ssl_, lixo, sizeof lixo) : soqueteReceber(uintptr_t(fd_), lixo, sizeof lixo);
      if (n <= 0) return;
      total += size_t(n);
    }
  }

 private:
  enum class Fase { fora, cabeca, corpo };
  bool temDados() const { return ini_ < fim_ || (ssl_ && SSL_pending(ssl_) > 0); }

  ssize_t encher() {
    ini_ = fim_ = 0;
    auto agora = Relogio::now();
    auto limite = agora + leitura_;
    if (fase_ == Fase::cabeca) limite = std::min(limite, prazo_);
    // after its grace a body keeps the minimum rate: one byte a second cannot hold a worker
    if (fase_ == Fase::corpo && lim_.corpoTaxaMinima)
      limite = std::min(limite, prazo_ + ms(contados_ * 1000 / lim_.corpoTaxaMinima));
    // what already arrived is read even past the limit
    if (!(ssl_ && SSL_pending(ssl_) > 0) &&
        !esperar(fd_, EventoSoquete::leitura, std::chrono::duration_cast<ms>(limite - agora)))
      return -1;
    ssize_t n;
    if (ssl_) {
      n = SSL_read(ssl_, buf_, sizeof buf_);
      if (n <= 0) return SSL_get_error(ssl_, int(n)) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    } else {
      n = soqueteReceber(uintptr_t(fd_), buf_, sizeof buf_);
    }
    if (n > 0) fim_ = size_t(n);
    return n;
  }

  socket_t fd_;
  SSL* ssl_;
  const LimitesHttp& lim_;
  ms leitura_, escrita_;
  Fase fase_ = Fase::fora;
  size_t contados_ = 0;
  Relogio::time_point prazo_{};
  char buf_[16384];
  size_t ini_ = 0, fim_ = 0;
};

// The TLS handshake within the head's time limit.
SSL* apertarMaos(socket_t fd, SSL_CTX* ctx, std::chrono::seconds prazo) {
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return nullptr;
  SSL_set_fd(ssl, int(fd));
  soqueteBloqueante(uintptr_t(fd), false);
  auto fim = Relogio::now() + prazo;
  for (;;) {
    int r = SSL_accept(ssl);
    if (r == 1) break;
    int e = SSL_get_error(ssl, r);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
      SSL_free(ssl);
      return nullptr;
    }
    auto ev = e == SSL_ERROR_WANT_READ ? EventoSoquete::leitura : EventoSoquete::escrita;
    if (!esperar(fd, ev, std::chrono::duration_cast<ms>(fim - Relogio::now()))) {
      SSL_free(ssl);
      return nullptr;
    }
  }
  soqueteBloqueante(uintptr_t(fd), true);
  return ssl;
}

void recusarConexao(socket_t fd) {
  static constexpr std::string_view corpo =
      "{\"erro\":\"Conexões demais deste endereço. Tente de novo daqui a pouco.\"}\n";
  std::string r = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nConnection: close\r\n"
                  "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
                  std::to_string(corpo.size()) + "\r\n\r\n" + std::string(corpo);
  // never waits: the connection closes right after
  soqueteBloqueante(uintptr_t(fd), false);
  (void)soqueteEnviar(uintptr_t(fd), r.data(), r.size());
}
}  // namespace

LimitesHttp limitesLocais() {
  // every client of this program is on this computer: the address limit is the total
  return doAmbiente({.cabecalhoBytes = 64 << 10,
                     .cabecalhos = 100,
                     .prazoCabecalho = 10s,
                     .prazoCorpo = 10s,
                     .corpoTaxaMinima = 4096,
                     .descarte = 16 << 20,
                     .conexoes = 512,
                     .conexoesPorEndereco = 512,
                     .ociosa = 30s,
                     .pedidosPorConexao = 1000});
}

LimitesHttp limitesServico() {
  return doAmbiente({.cabecalhoBytes = 32 << 10,
                     .cabecalhos = 100,
                     .prazoCabecalho = 10s,
                     .prazoCorpo = 10s,
                     .corpoTaxaMinima = 4096,
                     .descarte = 16 << 20,
                     .conexoes = 4096,
                     .conexoesPorEndereco = 128,
                     .ociosa = 5s,
                     .pedidosPorConexao = 1000});
}

// The open connections, counted in all and by client address.
class Conexoes {
 public:
  explicit Conexoes(LimitesHttp l) : lim(l) {}
  const LimitesHttp lim;

  // False over a limit or once the server stops.
  bool entrar(socket_t fd, const std::string& ip) {
    std::lock_guard l(m_);
    size_t& doEndereco = porEndereco_[ip];
    if (cortando_ || abertas_.size() >= lim.conexoes || doEndereco >= lim.conexoesPorEndereco) {
      if (doEndereco == 0) porEndereco_.erase(ip);
      return false;
    }
    ++doEndereco;
    abertas_[fd] = ip;
    return true;
  }
  void sair(socket_t fd) {
    std::lock_guard l(m_);
    auto it = abertas_.find(fd);
    if (auto e = porEndereco_.find(it->second); --e->second == 0) porEndereco_.erase(e);
    abertas_.erase(it);
  }
  // Around each request; no lock on this path, which every request takes.
  void ocupar() { ++ocupadas_; }
  void liberar() {
    if (--ocupadas_ == 0) {
      std::lock_guard l(m_);
      livre_.notify_all();
    }
  }
  bool cortando() const { return cortando_; }
  // Waits for the requests being served, at most espera, then cuts every connection: a worker
  // blocked on its client returns at once.
  void encerrar(ms espera) {
    std::unique_lock l(m_);
    livre_.wait_for(l, espera, [&] { return ocupadas_ == 0; });
    cortando_ = true;
    for (auto& [fd, ip] : abertas_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  std::mutex m_;
  std::condition_variable livre_;
  std::map<socket_t, std::string> abertas_;
  std::map<std::string, size_t> porEndereco_;
  std::atomic<size_t> ocupadas_ = 0;
  std::atomic<bool> cortando_ = false;
};

namespace {
template <class Base>
class ServidorLimitado : public Base {
 public:
  template <class... A>
  explicit ServidorLimitado(Conexoes& c, A&&... a) : Base(std::forward<A>(a)...), c_(c) {}
  // The library listens with a queue of 5: a burst of connections would wait for SYN retries.
  void ampliarFila() { ::listen(this->svr_sock_, SOMAXCONN); }

 private:
  static constexpr bool tls = std::is_same_v<Base, httplib::SSLServer>;

  bool process_and_close_socket(socket_t fd) override {
    std::string ip;
    int porta;
    enderecoDe(fd, false, ip, porta);
    if (!c_.entrar(fd, ip)) {
      if (!tls) recusarConexao(fd);
      soqueteFechar(uintptr_t(fd));
      return false;
    }
    // the head and the body of an answer go out in two writes: without this the second waits
    // for the client's delayed acknowledgement (40 ms a request on a kept-alive connection)
    int sim = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&sim), sizeof sim);
    SSL* ssl = nullptr;
    if constexpr (tls) ssl = apertarMaos(fd, this->ssl_context(), c_.lim.prazoCabecalho);
    if (!tls || ssl) servir(fd, ssl);
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    c_.sair(fd);
    ::shutdown(fd, SHUT_RDWR);
    soqueteFechar(uintptr_t(fd));
    return true;
  }

  void servir(socket_t fd, SSL* ssl) {
    const LimitesHttp& l = c_.lim;
    Fluxo f(fd, ssl, l, std::chrono::seconds(this->read_timeout_sec_),
            std::chrono::seconds(this->write_timeout_sec_));
    for (size_t n = 0; n < l.pedidosPorConexao && !c_.cortando(); ++n) {
      if (!f.esperarPedido(n == 0 ? l.prazoCabecalho : l.ociosa)) return;
      EstadoPedido e;
      e.restoPequeno = [&] {
        return e.comprimento && *e.comprimento >= f.corpoLido() && *e.comprimento - f.corpoLido() <= l.descarte;
      };
      e.pularResto = [&] { return f.pular(*e.comprimento - f.corpoLido()); };
      bool fechada = false;
      f.cabeca();
      c_.ocupar();
      pedidoAtual = &e;
      bool ok = this->process_request(f, n + 1 == l.pedidosPorConexao, fechada,
                                      [&](httplib::Request& q) { preparar(q, e, f, ssl); });
      pedidoAtual = nullptr;
      c_.liberar();
      if (!ok || fechada) return;
      if (e.corpoPendente || e.fechar) {
        // the answer is out; what the client still sends is read for a moment, so that it
        // sees the answer rather than a reset, then the connection closes
        if (!ssl) ::shutdown(fd, SHUT_WR);
        f.descartar(l.descarte, 2s);
        return;
      }
    }
  }

  // The head is in: the body's clock starts, and what the head asks is checked.
  void preparar(httplib::Request& q, EstadoPedido& e, Fluxo& f, [[maybe_unused]] SSL* ssl) {
    f.corpo();
    e.pedido = &q;
    if constexpr (tls) q.ssl = ssl;
    bool emPedacos = q.has_header("Transfer-Encoding");
    // without a length or chunks a request has no body; never read to the end of the connection
    if (!emPedacos && !q.has_header("Content-Length")) q.set_header("Content-Length", "0");
    e.corpoPendente = emPedacos || q.get_header_value("Content-Length") != "0";
    if (!emPedacos) {
      std::string cl = q.get_header_value("Content-Length");
      size_t n = 0;
      auto [fim, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), n);
      if (ec == std::errc() && fim == cl.data() + cl.size()) e.comprimento = n;
    }
    // the library adds the two addresses and ports as headers of its own
    if (q.headers.size() > c_.lim.cabecalhos + 4) e.recusar = 431;
    // several ranges get the whole body: a list of overlapping ranges cannot multiply it
    if (q.ranges.size() > 1) q.ranges.clear();
  }

  Conexoes& c_;
};

// Reads the body as it came. The library parses a multipart body into parts itself, and its plain
// reader then calls a part receiver nobody gave (std::bad_function_call); every route here reads a
// body whole (a relay forwards it unchanged), so while it is read the type the library looks at
// is a neutral one, and the request gets its own back afterwards.
bool lerSemPartes(const httplib::ContentReader& leitor, httplib::ContentReceiver receptor) {
  httplib::Request* q = pedidoAtual ? pedidoAtual->pedido : nullptr;
  if (!q || !q->is_multipart_form_data()) return leitor(std::move(receptor));
  auto tipo = q->headers.find("Content-Type");  // the first one, which the library read
  struct Devolver {
    std::string& campo;
    std::string original;
    ~Devolver() { campo = std::move(original); }
  } devolver{tipo->second, std::exchange(tipo->second, "application/octet-stream")};
  return leitor(std::move(receptor));
}

// The body of a request that reached a handler counts as read only when the handler read all of it.
void anotarCorpo(const Pedido& p) {
  if (pedidoAtual && pedidoAtual->corpoPendente) pedidoAtual->corpoPendente = !p.corpoCompleto();
}

// The library cuts the asked range out of any answer: an error or a reply that chose its status
// goes whole.
void depoisDaRota(Pedido& p, Resposta& r) {
  if (r.status != -1 && r.status != 206) semFaixa(p);
  if (!pedidoAtual || !pedidoAtual->corpoPendente) return;
  // a small rest of a body nobody read is dropped before the answer, as clients expect to send
  // all of it first; a large one is not read: the connection closes after the answer
  if (pedidoAtual->restoPequeno() && pedidoAtual->pularResto()) {
    pedidoAtual->corpoPendente = false;
    return;
  }
  pedidoAtual->fechar = true;
  r.set_header("Connection", "close");
}
}  // namespace

Servidor::Servidor(LimitesHttp limites, const std::string& cert, const std::string& chave)
    : conexoes_(std::make_unique<Conexoes>(limites)) {
  auto comTipo = [&](auto s) {
    ampliarFila_ = [p = s.get()] { p->ampliarFila(); };
    srv_ = std::move(s);
  };
  if (cert.empty())
    comTipo(std::make_unique<ServidorLimitado<httplib::Server>>(*conexoes_));
  else
    comTipo(std::make_unique<ServidorLimitado<httplib::SSLServer>>(*conexoes_, cert.c_str(), chave.c_str()));
  configurar(limites);
}

Servidor::Servidor(LimitesHttp limites, std::function<bool(SSL_CTX&)> prepararTls)
    : conexoes_(std::make_unique<Conexoes>(limites)) {
  auto s = std::make_unique<ServidorLimitado<httplib::SSLServer>>(*conexoes_, prepararTls);
  ampliarFila_ = [p = s.get()] { p->ampliarFila(); };
  srv_ = std::move(s);
  configurar(limites);
}

void Servidor::configurar(const LimitesHttp& limites) {
  size_t fios = limites.conexoes + 64;  // the refusals of the connections past the limit need one too
  srv_->new_task_queue = [fios] { return new Fios(fios); };
  // One listener per port. The library's default (SO_REUSEPORT) lets a second process bind the same
  // port, and the kernel then hands it part of the connections: a second instance, or a restarted
  // one still starting, would answer some of the first one's requests.
  srv_->set_socket_options([](socket_t s) { soqueteExclusivo(uintptr_t(s)); });
  srv_->set_read_timeout(std::chrono::seconds(20));
  srv_->set_write_timeout(std::chrono::seconds(120));
  srv_->set_payload_max_length(std::numeric_limits<size_t>::max());  // each route reads to its own limit
  // what the answers announce; the loop itself keeps these limits
  srv_->set_keep_alive_timeout(limites.ociosa.count());
  srv_->set_keep_alive_max_count(limites.pedidosPorConexao);
  srv_->set_pre_routing_handler([](const httplib::Request&, httplib::Response& r) {
    if (!pedidoAtual || !pedidoAtual->recusar) return httplib::Server::HandlerResponse::Unhandled;
    pedidoAtual->fechar = true;
    r.set_header("Connection", "close");
    textoResp(r, pedidoAtual->recusar, "Cabeçalhos demais no pedido.");
    return httplib::Server::HandlerResponse::Handled;
  });
  auto comCorpo = [this](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& leitor) {
    httplib::ContentReader inteiro([&leitor](httplib::ContentReceiver receptor) { return lerSemPartes(leitor, std::move(receptor)); },
                                   leitor.multipart_reader_);
    Pedido p(q, &inteiro);
    cadeia_(p, r);
    anotarCorpo(p);
    depoisDaRota(p, r);
  };
  auto semCorpo = [this](const httplib::Request& q, httplib::Response& r) {
    Pedido p(q, nullptr);
    cadeia_(p, r);
    depoisDaRota(p, r);
  };
  srv_->Get(".*", semCorpo);
  srv_->Options(".*", semCorpo);
  srv_->Post(".*", comCorpo);
  srv_->Put(".*", comCorpo);
  srv_->Patch(".*", comCorpo);
  srv_->Delete(".*", comCorpo);
}

Servidor::~Servidor() { parar(0ms); }

bool Servidor::valido() const { return srv_->is_valid(); }

void Servidor::aoErro(std::function<void(Resposta&)> f) {
  srv_->set_error_handler([f = std::move(f)](const httplib::Request&, httplib::Response& r) { f(r); });
}

Resultado<void> Servidor::abrir(const std::string& host, int porta) {
  errno = 0;
  if (porta == 0) {
    int p = srv_->bind_to_any_port(host);
    if (p <= 0) return falha(std::string("listen tcp ") + host + ": " + soqueteErro());
    porta_ = p;
    ampliarFila_();
    return {};
  }
  if (!srv_->bind_to_port(host, porta))
    return falha("listen tcp " + host + ":" + std::to_string(porta) + ": " +
                 (errno ? std::strerror(errno) : "address already in use"));
  porta_ = porta;
  ampliarFila_();
  return {};
}

void Servidor::iniciar(Manipulador cadeia) {
  cadeia_ = std::move(cadeia);
  fio_ = std::thread([this] { srv_->listen_after_bind(); });
  // a stop that came before the loop began would be missed, and the loop would wait forever
  while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Servidor::parar(std::chrono::milliseconds espera) {
  if (!fio_.joinable()) return;
  srv_->stop();
  conexoes_->encerrar(espera);
  fio_.join();
}
