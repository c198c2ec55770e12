#pragma once
// The uploader of sealed blocks: files are cut by content, each chunk named by its keyed hash,
// and a chunk the service (or this uploader) already has costs nothing; three workers seal and
// upload the rest, and the first failure stops everything. Also the block cache
// "Nuvem/arquivos.json", which lets a run skip the files that did not change.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "backup/copia_nuvem_selo.hpp"
#include "cloud/cortador.hpp"
#include "base/erro.hpp"
#include "base/json.hpp"

// One block of a file: its id and its plaintext size.
struct cnRef {
  std::string i;
  int64_t t = 0;
  bool operator==(const cnRef&) const = default;
};
json cnRefsJSON(const std::vector<cnRef>& refs);

// "envio interrompido": a file cut short because the uploader is stopping.
inline constexpr std::string_view msgEnvioInterrompido = "envio interrompido";

class cnEnvio {
 public:
  // The ids in no need no upload. Starts the three workers.
  cnEnvio(std::shared_ptr<const cnSegredos> seg, std::unordered_set<std::string> no);
  // Finishes, when the caller did not.
  ~cnEnvio();
  cnEnvio(const cnEnvio&) = delete;
  cnEnvio& operator=(const cnEnvio&) = delete;

  // Set before the first arquivo: extra headers of every block upload, and whether queued bytes
  // count in the cloud progress.
  cnCabecalhos cab;
  bool prog = false;

  // Cuts the input to its end and queues the chunks not yet known: the file's block list, the
  // reader's error, or msgEnvioInterrompido once the uploader stopped. One caller at a time.
  Resultado<std::vector<cnRef>> arquivo(cnLeitor leitor);
  // Queues one block (its plaintext) unless it is known; waits while three pieces wait already.
  void mandar(std::string id, std::string dados);
  // Keeps the first failure and stops the uploader.
  void falhou(Erro e);
  // Closes the queue and waits for the workers: the first upload error, if any. Once only.
  Resultado<void> terminar();

  bool parado() const { return parar_.load(); }
  int64_t novos() const { return novos_.load(); }

 private:
  struct Peca {
    std::string id, dados, selado;  // selado: sealed already by the pool, else empty
  };
  // Queues unless the id is known (and then notes it); the caller's thread.
  void enfileirar(Peca p);
  void trabalhar();

  std::shared_ptr<const cnSegredos> seg_;
  std::mutex mu_;  // guards no_
  std::unordered_set<std::string> no_;
  std::mutex filaMu_;
  std::condition_variable temEspaco_, temPeca_;
  std::deque<Peca> fila_;
  bool fechada_ = false;
  std::mutex errMu_;
  std::optional<Erro> erro_;
  std::atomic<bool> parar_{false};
  std::atomic<int64_t> novos_{0};
  std::vector<std::jthread> trabalhadores_;
  std::unique_ptr<cnSeladores> seladores_;  // made at the first file
};

// The queue holds 3 pieces and 3 are being sent, each at most one sealed chunk (8 MiB); the
// pool of a file being cut adds its own bound (cnEmVoo): with 4 hardware threads, 8 chunks in
// flight, each sealed into at most 8 MiB and a view into the 24 MiB buffer it was read into; 8
// chunks span at most 64 MiB of the file, so at most 5 such buffers and the one read ahead:
// about (6 + 8) × 8 MiB + 6 × 24 MiB = 256 MiB at most, whatever the size of the files.
inline constexpr size_t cnFilaCapacidade = 3;
inline constexpr int cnTrabalhadores = 3;

std::unique_ptr<cnEnvio> novoCnEnvio(std::shared_ptr<const cnSegredos> seg,
                                     std::unordered_set<std::string> no);

// One file of the block cache.
struct cnCacheArq {
  int64_t t = 0;
  int64_t m = 0;
  std::vector<cnRef> b;
  bool operator==(const cnCacheArq&) const = default;
};
using cnCache = std::map<std::string, cnCacheArq>;

// The cache of the open folder; empty when missing, unreadable or malformed. The caller holds
// cnTrava.
cnCache cnLerCache();
// Writes the cache of the open folder (gravarJSON). The caller holds cnTrava.
Resultado<void> cnGravarCache(const cnCache& c);
// Deletes it. The caller holds cnTrava.
void cnApagarCache();
