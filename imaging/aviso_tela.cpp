/*
 * Shows notices and a full-screen curtain through a window that a single thread drives. Callers
 * put requests and functions into two bounded queues under trava_, and laco takes them one at a
 * time and acts on them outside the lock. mudou_ serves both directions: it tells the thread of
 * new work and tells callers of free room or a finished function. The free functions at the end
 * work out positions and text and touch no shared state.
 */
#include "imaging/aviso_tela.hpp"

#include <algorithm>

#include "base/relogio.hpp"

using namespace std::chrono_literals;

namespace {
// The most requests and functions that may wait at once.
constexpr std::size_t kPedidos = 16, kFuncoes = 8;
}  // namespace

AvisoTela::AvisoTela(std::unique_ptr<AvisoJanela> janela, std::function<void(std::chrono::milliseconds)> dormir)
    : janela_(std::move(janela)), dormir_(std::move(dormir)) {}

// The thread uses this object's members, so it must have ended before they are destroyed.
AvisoTela::~AvisoTela() {
  if (linha_.joinable()) {
    linha_.request_stop();
    linha_.join();
  }
}

// Call with trava_ held; otherwise two first callers could each start a thread.
void AvisoTela::iniciar() {
  if (!linha_.joinable()) linha_ = std::jthread([this](std::stop_token st) { laco(st); });
}

// Takes and returns with g locked, and calls pronto under the lock. The lock is let go while the
// clock is read.
bool AvisoTela::esperar(std::unique_lock<std::mutex>& g, const std::function<bool()>& pronto,
                        std::chrono::milliseconds limite) {
  // the limit is on the program's clock, looked at every few milliseconds and never under our
  // lock (the clock has a lock of its own)
  auto agora = [&] {
    g.unlock();
    auto t = relogio::agoraSistema();
    g.lock();
    return t;
  };
  const auto fim = agora() + limite;
  for (;;) {
    if (pronto()) return true;
    bool passou = agora() >= fim;
    // Asked again because reading the clock released the lock, and the condition may have come
    // true meanwhile.
    if (pronto()) return true;
    if (passou) return false;
    mudou_.wait_for(g, 5ms);
  }
}

bool AvisoTela::cortinaNaTela(const std::string& texto, int dpi, int prog) {
  AvisoPedido p;
  p.texto = texto;
  p.dpi = dpi <= 0 ? 96 : dpi;
  p.cortina = true;
  p.prog = prog;
  // An empty text sets no rectangle, which laco treats as a request to hide the window.
  if (!texto.empty()) {
    AvisoRet v = janela_->telaVirtual();
    p.x = v.l, p.y = v.t, p.l = v.r, p.a = v.b;
  }
  bool posto;
  {
    std::unique_lock g(trava_);
    iniciar();
    posto = esperar(g, [&] { return pedidos_.size() < kPedidos; }, 1000ms);
    if (posto) pedidos_.push_back(std::move(p));
  }
  mudou_.notify_all();
  // Gives the window's thread time to act before the caller goes on; it sleeps without the lock,
  // which that thread needs.
  dormir_(120ms);
  return posto;
}

bool AvisoTela::avisoNaTela(const std::string& texto, int x, int y, int larg, int alt, int dpi) {
  AvisoPedido p = avisoCaixa(texto, x, y, larg, alt, dpi);
  {
    std::lock_guard g(trava_);
    iniciar();
    // Unlike the curtain, a notice doesn't wait for room: a full queue refuses it at once.
    if (pedidos_.size() >= kPedidos) return false;
    pedidos_.push_back(std::move(p));
  }
  mudou_.notify_all();
  return true;
}

bool AvisoTela::avisoNaLinha(std::function<void()> f) {
  // Shared, because the function may still run after the caller gave up. For the same reason,
  // false doesn't mean it won't run, and what it uses must outlive this call.
  auto feito = std::make_shared<bool>(false);
  std::unique_lock g(trava_);
  iniciar();
  if (!esperar(g, [&] { return funcoes_.size() < kFuncoes; }, 2000ms)) return false;
  funcoes_.push_back([this, f = std::move(f), feito] {
    f();
    std::lock_guard g2(trava_);
    *feito = true;
    mudou_.notify_all();
  });
  mudou_.notify_all();
  return esperar(g, [&] { return *feito; }, 2000ms);
}

AvisoPedido AvisoTela::pintura() {
  std::lock_guard g(trava_);
  return pintura_;
}

void AvisoTela::laco(std::stop_token st) {
  if (!janela_->criar()) {
    // no window: requests are taken and dropped; functions wait for ever (their callers give up)
    std::unique_lock g(trava_);
    while (mudou_.wait(g, st, [&] { return !pedidos_.empty(); })) pedidos_.clear();
    return;
  }
  while (!st.stop_requested()) {
    janela_->bombear();
    std::optional<AvisoPedido> p;
    std::function<void()> f;
    {
      std::unique_lock g(trava_);
      // the window's messages are handled at least every 30 ms
      mudou_.wait_for(g, st, 30ms, [&] { return !pedidos_.empty() || !funcoes_.empty(); });
      // Functions go ahead of requests, one item per turn, so the window's messages are handled in
      // between.
      if (!funcoes_.empty()) {
        f = std::move(funcoes_.front());
        funcoes_.pop_front();
      } else if (!pedidos_.empty()) {
        p = std::move(pedidos_.front());
        pedidos_.pop_front();
        if (p->l > 0) pintura_ = *p;
      }
    }
    // Wakes callers waiting for room in a queue.
    mudou_.notify_all();
    if (f) f();
    if (p && p->l > 0) janela_->mostrar(*p);
    if (p && p->l <= 0) janela_->esconder();
  }
}

AvisoPedido avisoCaixa(const std::string& texto, int x, int y, int larg, int alt, int dpi) {
  AvisoPedido p;
  p.texto = texto;
  p.dpi = dpi < 1 ? 96 : dpi;
  if (texto.empty() || larg <= 0 || alt <= 0) return p;
  const int d = p.dpi;
  // Sits at the bottom right of the area. If escalaDpi leaves sizes alone at 96 dpi, a 1920 by
  // 1080 area at 0,0 gives width 340, x = 1920 - 340 - 24 = 1556 and y = 1080 - 118 - 90 = 872. An
  // area 40 wide or less gives no positive width, so nothing is shown.
  p.l = std::min(larg - 40, escalaDpi(d, 340));
  p.a = escalaDpi(d, 118);
  p.x = x + larg - p.l - escalaDpi(d, 24);
  p.y = y + alt - escalaDpi(d, 118) - escalaDpi(d, 90);
  return p;
}

CortinaDesenho cortinaDesenho(AvisoRet c, int dpi, int prog) {
  const int d = dpi <= 0 ? 96 : dpi;
  const int m = (c.t + c.b) / 2, h = escalaDpi(d, 60);
  CortinaDesenho r{{c.l, m - h, c.r, m}, {c.l, m + escalaDpi(d, 14), c.r, m + h}, {}, {}};
  // A negative prog means no bar. Across 0 to 900 the track is 300 wide from 300 to 600, and prog
  // 50 fills it to 450; values over 100 count as 100.
  if (prog >= 0) {
    int w = (c.r - c.l) / 3, x0 = (c.l + c.r) / 2 - w / 2, t = m + escalaDpi(d, 84), b = t + escalaDpi(d, 8);
    r.trilho = AvisoRet{x0, t, x0 + w, b};
    r.barra = AvisoRet{x0, t, x0 + w * std::min(prog, 100) / 100, b};
  }
  return r;
}

// Splits at the first line break; without one, the whole text is the second part and the first is
// empty.
std::pair<std::string, std::string> avisoPartes(const std::string& texto) {
  auto q = texto.find('\n');
  if (q == std::string::npos) return {"", texto};
  return {texto.substr(0, q), texto.substr(q + 1)};
}
