/*
 * Runs a pool of threads over one shared queue and uses it to name and seal a file's chunks in
 * parallel while the results go out in file order. Workers take from the front; fazer adds chunk
 * jobs at the back, while espalhar puts the cutter's jobs at the front and works on them itself.
 * cnSelarArquivo drives both from the caller's thread, keeping the futures in a queue whose front
 * is the oldest chunk.
 */
#include "backup/copia_nuvem_selo.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "backup/copia_nuvem_envio.hpp"
#include "cloud/rotulos.hpp"

struct cnSeladores::Estado {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> fila;
  bool fim = false;
  std::shared_ptr<cnJanelas> janelas = std::make_shared<cnJanelas>();
  std::vector<std::jthread> threads;
};

cnSeladores::cnSeladores(unsigned n) : e_(std::make_unique<Estado>()) {
  if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i)
    e_->threads.emplace_back([e = e_.get()] {
      for (;;) {
        std::function<void()> f;
        {
          std::unique_lock g(e->mu);
          e->cv.wait(g, [&] { return e->fim || !e->fila.empty(); });
          // An empty queue here means fim is set, so the thread ends; jobs still queued at
          // shutdown are run first, not dropped.
          if (e->fila.empty()) return;
          f = std::move(e->fila.front());
          e->fila.pop_front();
        }
        f();
      }
    });
}

cnSeladores::~cnSeladores() {
  {
    std::lock_guard g(e_->mu);
    e_->fim = true;
  }
  e_->cv.notify_all();
  // Clearing the vector joins the threads while mu, cv and the queue still exist. It happens
  // outside the lock, since each worker needs mu to see fim and leave.
  e_->threads.clear();
}

unsigned cnSeladores::quantos() const { return unsigned(e_->threads.size()); }

const std::shared_ptr<cnJanelas>& cnSeladores::janelas() const { return e_->janelas; }

void cnSeladores::fazer(std::function<void()> f) {
  {
    std::lock_guard g(e_->mu);
    e_->fila.push_back(std::move(f));
  }
  e_->cv.notify_one();
}

void cnSeladores::espalhar(std::vector<std::function<void()>>& tarefas) {
  // the caller takes jobs too, and the threads get theirs ahead of the chunks waiting to be
  // sealed: the cutter, which feeds every thread, never waits behind its own output
  struct Vez {
    std::vector<std::function<void()>>& tarefas;  // alive while some job is not done
    const size_t n;
    std::atomic<size_t> proxima{0};
    std::mutex mu;
    std::condition_variable cv;
    size_t feitas = 0;
    void tomar() {
      size_t k = 0;
      // proxima gives each index to one thread. A helper that starts late gets an index of at
      // least n and leaves without touching tarefas, which may be gone by then.
      for (size_t i; (i = proxima++) < n; ++k) tarefas[i]();
      if (k == 0) return;
      std::lock_guard g(mu);
      feitas += k;
      if (feitas == n) cv.notify_all();
    }
  };
  auto vez = std::make_shared<Vez>(tarefas, tarefas.size());
  {
    std::lock_guard g(e_->mu);
    // One helper per job beyond the first, at most one per thread: with 8 threads, 3 jobs queue 2
    // helpers and 20 jobs queue 8.
    for (size_t i = 1; i < tarefas.size() && i < quantos() + 1; ++i) e_->fila.push_front([vez] { vez->tomar(); });
  }
  e_->cv.notify_all();
  vez->tomar();
  std::unique_lock g(vez->mu);
  vez->cv.wait(g, [&] { return vez->feitas == vez->n; });
}

Resultado<void> cnSelarArquivo(cnLeitor leitor, const cnSelarCom& com) {
  cnCortadorParalelo cortador(
      std::move(leitor), com.seg, [pool = com.pool](std::vector<std::function<void()>>& t) { pool->espalhar(t); },
      2 * cnCorteMaximo, com.pool->janelas());
  std::deque<std::future<Resultado<cnPecaSelada>>> emVoo;
  std::optional<Erro> erro;
  // the oldest result goes out (in file order); the first error is kept and stops the handing on
  auto entregarUm = [&] {
    auto r = emVoo.front().get();
    emVoo.pop_front();
    if (erro) return;
    if (!r)
      erro = r.error();
    else
      com.entregar(std::move(*r));
  };
  for (;;) {
    // Bounds the chunks held at once: with 8 threads, 16 may be in flight before the oldest has to
    // be collected.
    if (emVoo.size() >= cnEmVoo(*com.pool)) entregarUm();
    if (erro) break;
    auto pedaco = cortador.proximaVista();
    if (!pedaco) {
      erro = pedaco.error();
      break;
    }
    if (!*pedaco) break;
    if (com.parar()) {
      erro = Erro(std::string(msgEnvioInterrompido));
      break;
    }
    // the task keeps the chunk's buffer alive until it is sealed
    auto tarefa = std::make_shared<std::packaged_task<Resultado<cnPecaSelada>()>>(
        [pedaco = std::move(**pedaco), &com]() -> Resultado<cnPecaSelada> {
          std::string_view dados = pedaco.bytes;
          cnPecaSelada p{com.seg->idBloco(dados), int64_t(dados.size()), {}};
          // A known chunk comes back with selado empty, which spares its encryption.
          if (com.conhecido(p.id)) return p;
          auto s = com.seg->cifrar(dados, rotulo::bloco(p.id));
          if (!s) return std::unexpected(s.error());
          p.selado = std::move(*s);
          return p;
        });
    emVoo.push_back(tarefa->get_future());
    com.pool->fazer([tarefa] { (*tarefa)(); });
  }
  while (!emVoo.empty()) entregarUm();
  // emVoo has been emptied by now even after an error, because the queued tasks hold com by
  // reference.
  if (erro) return std::unexpected(*erro);
  return {};
}
