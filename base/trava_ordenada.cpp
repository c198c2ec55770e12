/*
 * Keeps a per-thread list of held locks: entrar aborts unless the new rank exceeds every held one,
 * and sair removes the lock's newest entry.
 */
#include "base/trava_ordenada.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace trava_ordem {
namespace {
struct Tomada {
  int posto;
  const char* nome;
};
// the locks this thread holds, in the order taken
thread_local std::vector<Tomada> tomadas;
}  // namespace

void entrar(int posto, const char* nome) {
  for (const auto& t : tomadas)
    if (t.posto >= posto) {
      std::fprintf(stderr, "ordem de travas: %s (posto %d) tomada com %s (posto %d) já tomada\n", nome,
                   posto, t.nome, t.posto);
      std::abort();
    }
  tomadas.push_back({posto, nome});
}

void sair(int posto, const char* nome) {
  // Names are compared by pointer, so sair needs the very pointer given to entrar; release order
  // is free.
  for (auto it = tomadas.rbegin(); it != tomadas.rend(); ++it)
    if (it->nome == nome) {
      tomadas.erase(std::next(it).base());
      return;
    }
}
}  // namespace trava_ordem
