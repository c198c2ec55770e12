#pragma once
// Bringing one cloud version to this computer: the checks before anything is fetched, the
// resumable download of every file into a staging folder by four downloaders, the placement,
// and this computer's backup state afterwards (key, block cache, key file, which computer makes
// the backups). A lack of network is retried with growing waits; the page polls the state.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "backup/copia_nuvem.hpp"
#include "backup/copia_nuvem_baixar.hpp"
#include "base/despertador.hpp"
#include "base/erro.hpp"
#include "base/http.hpp"
#include "cloud/copia_nuvem_chaves.hpp"

// What one restore works with, made at its start and owned by its task.
struct cnRestCtx {
  std::string dk;  // the clinic data key
  std::shared_ptr<const cnSegredos> seg;
  cnChaves k;
  cnManifesto man;
  std::string vid;
  std::string sinc;  // "", "todos" or "desligar"
  int64_t somem = 0;
  std::string dir;  // the account data folder when the restore started
  int vez = 0;      // retries done so far
  uint64_t ger = 0;
};

struct cnRestFim {
  std::vector<std::string> avisos;
  bool base = false;
  std::string baseNome;
};

// Checks, chooses the version, fetches its manifest and starts the task; returns at once.
Resultado<void> cnComecarRestauroConf(const std::string& segredo, const std::string& versao,
                                      const std::string& sinc, int64_t somem);
// The task: runs cnRestaurar, records the outcome and retries after a lack of network.
void cnRestaurarRodar(std::stop_token st, cnRestCtx ctx);
// The download, the checks before the placement, the placement and the new backup state.
Resultado<cnRestFim> cnRestaurar(std::stop_token st, const cnRestCtx& ctx);

// 10 s doubled at each retry, at most 120 s.
std::chrono::seconds cnEsperaRestauro(int vez);
std::string cnTextoErroRestauro(const Erro& e, bool semRede, std::chrono::seconds espera);
std::string cnMsgContinuaOutro(const cnEstadoServico& s);

// The wait before a retry: until the time passed or the wake-up came; tests put another in.
extern std::function<void(std::chrono::seconds, Despertador&, std::stop_token)> cnRestEsperar;

void copiaNuvemRestaurarRotas(Roteador& r);
