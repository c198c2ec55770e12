#pragma once
// The program's background threads. Each is a std::jthread that sees one stop token: the one of
// the owner that start-up creates (principal in main, a test binary's environment). Stopping the
// owner asks every task to stop, then joins them, the last started first, so that none outlives
// the state it reads. Nothing is detached.
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/trava_ordenada.hpp"

class Tarefas {
 public:
  // The first one alive is the program's: the one emSegundoPlano starts tasks in.
  Tarefas();
  // Stops and joins, as parar does.
  ~Tarefas();
  Tarefas(const Tarefas&) = delete;
  Tarefas& operator=(const Tarefas&) = delete;

  // Runs f in a thread of its own; an escaped exception is reported under the area. False, and
  // nothing started, once stopping has begun.
  bool iniciar(const std::string& area, std::function<void(std::stop_token)> f);
  // Asks every task to stop, then joins them in reverse order of start; later starts are refused.
  void parar();

 private:
  struct Tarefa;
  TravaOrdenada m_{posto::tarefasLista, "tarefas"};
  std::stop_source fonte_;
  std::vector<Tarefa> tarefas_;
  bool parando_ = false;
};

// Runs a task's body under the program's guard (log, stack, error report); start-up fills it.
inline std::function<void(const std::string& area, const std::function<void()>& f)> tarefaGuardada;

// Starts a task in the program's owner; false when there is none or it is stopping (the program
// is closing), in which case the task is dropped.
bool emSegundoPlano(const std::string& area, std::function<void(std::stop_token)> f);
// The program's stop, for work deep inside a task that has no token of its own (a transfer, a
// pause between attempts); a token that never stops when there is no owner.
std::stop_token paradaDoPrograma();

// Waits d, or less when st asks to stop; true when the whole time passed.
bool dormir(std::stop_token st, std::chrono::milliseconds d);
