#include "base/tarefas.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <ranges>

#include "base/despertador.hpp"
#include "base/log.hpp"

struct Tarefas::Tarefa {
  std::shared_ptr<std::atomic<bool>> terminou;
  std::jthread fio;
};

namespace {
// The program's owner; the lock keeps it alive while a task is being started in it.
TravaOrdenada donoTrava{posto::tarefasDono, "tarefasDono"};
Tarefas* dono = nullptr;
std::stop_token donoParada;
}  // namespace

Tarefas::Tarefas() {
  std::lock_guard g(donoTrava);
  if (!dono) {
    dono = this;
    donoParada = fonte_.get_token();
  }
}

Tarefas::~Tarefas() {
  parar();
  std::lock_guard g(donoTrava);
  // the stop stays requested: whatever still runs belongs to a program that is closing
  if (dono == this) dono = nullptr;
}

bool Tarefas::iniciar(const std::string& area, std::function<void(std::stop_token)> f) {
  std::lock_guard g(m_);
  if (parando_) return false;
  // threads that have ended are joined here, so the list holds only live ones
  std::erase_if(tarefas_, [](const Tarefa& t) { return t.terminou->load(); });
  auto terminou = std::make_shared<std::atomic<bool>>(false);
  std::jthread fio([area, f = std::move(f), terminou, st = fonte_.get_token()] {
    if (tarefaGuardada) {
      tarefaGuardada(area, [&] { f(st); });
    } else {
      // without the program's guard (reports live above this folder) a task still never kills it
      try {
        f(st);
      } catch (const std::exception& e) {
        logar("{}: {}", area, e.what());
      } catch (...) {
        logar("{}: exceção desconhecida", area);
      }
    }
    *terminou = true;
  });
  tarefas_.push_back({std::move(terminou), std::move(fio)});
  return true;
}

void Tarefas::parar() {
  std::vector<Tarefa> fios;
  {
    std::lock_guard g(m_);
    parando_ = true;
    fonte_.request_stop();
    fios.swap(tarefas_);
  }
  for (auto& t : std::views::reverse(fios)) t.fio.join();
}

bool emSegundoPlano(const std::string& area, std::function<void(std::stop_token)> f) {
  std::lock_guard g(donoTrava);
  return dono && dono->iniciar(area, std::move(f));
}

std::stop_token paradaDoPrograma() {
  std::lock_guard g(donoTrava);
  return donoParada;
}

bool dormir(std::stop_token st, std::chrono::milliseconds d) {
  Despertador despertador;
  despertador.esperar(d, st);
  return !st.stop_requested();
}
