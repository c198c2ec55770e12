#pragma once
// The cut–name–seal pipeline of one file: the cutter, whose search for cut points runs on the
// pool too, hands chunks to a pool of threads that name each chunk (its keyed hash) and seal the
// ones not yet known; the results come back in file order, so block lists keep the file's order
// and the known-or-new decision is made in order.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud/copia_nuvem_cripto.hpp"
#include "cloud/cortador.hpp"
#include "base/erro.hpp"

// A chunk after the pool: its id, its size, and its sealed object when it was not known when
// the pool looked (empty otherwise).
struct cnPecaSelada {
  std::string id;
  int64_t t = 0;
  std::string selado;
};

// Threads that name and seal chunks; one per hardware thread.
class cnSeladores {
 public:
  explicit cnSeladores(unsigned n = 0);  // 0: one per hardware thread
  ~cnSeladores();
  cnSeladores(const cnSeladores&) = delete;
  cnSeladores& operator=(const cnSeladores&) = delete;
  unsigned quantos() const;
  void fazer(std::function<void()> f);
  // Runs every job on the threads and returns once all of them ended.
  void espalhar(std::vector<std::function<void()>>& tarefas);
  // The window buffers of the files cut through this pool.
  const std::shared_ptr<cnJanelas>& janelas() const;

 private:
  struct Estado;
  std::unique_ptr<Estado> e_;
};

// Chunks in flight in the pool: two per thread. Each is a view into the buffer its window was
// read into (shared with its neighbours) and its sealing, at most 8 MiB, whatever the file's size.
inline unsigned cnEmVoo(const cnSeladores& p) { return 2 * p.quantos(); }

struct cnSelarCom {
  std::shared_ptr<const cnSegredos> seg;
  cnSeladores* pool = nullptr;
  std::function<bool(const std::string& id)> conhecido;  // may be called from the pool's threads
  std::function<void(cnPecaSelada&&)> entregar;          // in file order, on the caller's thread
  std::function<bool()> parar;                           // checked before each chunk
};

// Cuts the input to its end: nothing, the reader's or a sealing's error, or "envio interrompido"
// when parar said so. Everything given to the pool has come back before it returns.
Resultado<void> cnSelarArquivo(cnLeitor leitor, const cnSelarCom& com);
