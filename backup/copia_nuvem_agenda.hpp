#pragma once
// When backups run by themselves: the scheduler task (first look after 90 s, then every 120 s),
// the rebuild of a damaged backup state from the service, and the last copy on the way out.
#include <functional>
#include <string>
#include <thread>

namespace gancho {
// Sync engine: the protected data key kept in the sync state file of the open folder ("chave"
// of Nuvem/sinc.json); empty slot or text: none.
inline std::function<std::string()> scChaveProtegida;
}  // namespace gancho

// At start-up: the scheduler, stopped and joined when the returned thread goes.
[[nodiscard]] std::jthread cnIniciar();
// One look: rebuild the state when it must be, then run a backup when one is due.
void cnTalvez();
void cnReconstruir();
// The exit copy: returns after it or after 120 s.
void cnAoSair();
// A run is about to start now (the routes that start their own note it too).
void cnMarcarTentativa();
// The times of a process that just started (no attempt, no rebuild yet).
void cnAgendaZerar();
