#pragma once
// The wake-up of a background task: a flag plus a condition variable. Waking never blocks and
// several wakes before the task looks count as one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "base/relogio.hpp"

class Despertador {
 public:
  void acordar() {
    {
      std::lock_guard g(m_);
      acordado_ = true;
    }
    cv_.notify_all();
    relogio::acordarEsperas();
  }
  // Waits up to d, or until woken or stopped; true when woken (the wake is consumed).
  bool esperar(std::chrono::milliseconds d, std::stop_token st = {}) {
    // the stop wakes through the lock, or it could land between the waiter's look and its sleep;
    // made before the lock is taken, as it runs at once when the stop came already
    std::stop_callback cb(st, [this] {
      std::lock_guard g(m_);
      cv_.notify_all();
    });
    std::unique_lock g(m_);
    cv_.wait_for(g, d, [&] { return acordado_ || st.stop_requested(); });
    return acordado_.exchange(false);
  }
  // The same up to a moment of the program's clock, so that a test's pinned clock decides when
  // the wait ends instead of real seconds.
  bool esperar(const relogio::Prazo& p, std::stop_token st = {}) {
    relogio::esperar(p, st, [this] { return acordado_.load(); });
    return acordado_.exchange(false);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::atomic<bool> acordado_ = false;
};
