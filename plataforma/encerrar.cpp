/*
 * Parks the main thread on a condition variable until another thread sets the flag, which stays
 * set, so an end requested before the wait begins is not lost.
 */
#include "plataforma/encerrar.hpp"

#include <condition_variable>
#include <mutex>

namespace {
std::mutex trava;
std::condition_variable cv;
bool fim = false;
}  // namespace

void lacoPrincipal(const std::function<void()>& aoSair) {
  {
    std::unique_lock g(trava);
    cv.wait(g, [] { return fim; });
  }
  // Runs with the mutex released, so the action may itself call encerrarLaco without deadlock.
  if (aoSair) aoSair();
}

void encerrarLaco() {
  {
    std::lock_guard g(trava);
    fim = true;
  }
  cv.notify_all();
}

std::atomic<int>& reinicioPedido() {
  static std::atomic<int> flag{0};
  return flag;
}
