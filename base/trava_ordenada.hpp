#pragma once
// A mutex with a place in the program's lock order. Locks that nest are taken in rising rank:
// a module's own lock, then sincTrava, then the backup-state lock or bancoTrava (equal ranks, so
// never both). A build with TAVIK_CONFERIR_TRAVAS (debug and sanitizer builds) aborts at the
// first lock taken out of order, naming both locks, instead of deadlocking some day in a clinic.
#include <mutex>
#include <shared_mutex>

namespace posto {
inline constexpr int trocaDePasta = 5;  // held across a folder change, while every module lets go of it
inline constexpr int avisoRecebido = 8;  // a received WhatsApp notice, processed whole under module locks
// the sensor bridge's table of waits, then one wait's lock, held while a source index is read
inline constexpr int esperasSensor = 7;
inline constexpr int esperaSensor = 8;
inline constexpr int modulo = 10;   // a module's own lock, taken first
inline constexpr int modeloImagem = 11;  // the native image model's lock: tried under the dictation engine's
inline constexpr int arquivo = 12;  // a small state file read and written whole (account, reports, usage)
inline constexpr int sinc = 20;     // sincTrava
inline constexpr int dados = 30;    // bancoTrava and the backup-state lock
inline constexpr int ajustes = 35;  // a settings file read under the locks above (backup places)
inline constexpr int rede = 38;     // redeTrava: asked under any lock above, takes only the folder state
inline constexpr int folha = 40;    // held alone, around a few lines that call nothing
inline constexpr int pasta = 45;    // which folder is open: read under any lock above, takes none
// the owner of the background tasks, then its list: a task may be started under any other lock
inline constexpr int tarefasDono = 50;
inline constexpr int tarefasLista = 51;
}  // namespace posto

namespace trava_ordem {
// The checker itself is always built; only the builds that define TAVIK_CONFERIR_TRAVAS use it
// for the program's locks.
void entrar(int posto, const char* nome);
void sair(int posto, const char* nome);
#ifdef TAVIK_CONFERIR_TRAVAS
inline constexpr bool conferir = true;
#else
inline constexpr bool conferir = false;
#endif
}  // namespace trava_ordem

template <class M, bool conferir = trava_ordem::conferir>
class TravaPosta {
 public:
  constexpr TravaPosta(int posto, const char* nome) : posto_(posto), nome_(nome) {}
  TravaPosta(const TravaPosta&) = delete;
  TravaPosta& operator=(const TravaPosta&) = delete;

  void lock() {
    if constexpr (conferir) trava_ordem::entrar(posto_, nome_);
    m_.lock();
  }
  bool try_lock() {
    if (!m_.try_lock()) return false;
    if constexpr (conferir) trava_ordem::entrar(posto_, nome_);
    return true;
  }
  void unlock() {
    m_.unlock();
    if constexpr (conferir) trava_ordem::sair(posto_, nome_);
  }
  // shared side, for std::shared_lock when M is a shared mutex
  void lock_shared() {
    if constexpr (conferir) trava_ordem::entrar(posto_, nome_);
    m_.lock_shared();
  }
  void unlock_shared() {
    m_.unlock_shared();
    if constexpr (conferir) trava_ordem::sair(posto_, nome_);
  }

 private:
  M m_;
  int posto_;
  const char* nome_;
};

using TravaOrdenada = TravaPosta<std::mutex>;
using TravaOrdenadaCompartilhada = TravaPosta<std::shared_mutex>;
