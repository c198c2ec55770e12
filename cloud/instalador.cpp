/*
 * Starts an installer through a replaceable function, copied under the lock but called outside it,
 * so a replacement may itself swap the layer.
 */
#include "cloud/instalador.hpp"

#include <mutex>

namespace {
std::mutex trava;
ExecutorInstalador trocado;
}  // namespace

Resultado<void> executarInstalador(const std::string& caminho) {
  ExecutorInstalador f;
  {
    std::lock_guard g(trava);
    f = trocado;
  }
  if (f) return f(caminho);
  return iniciarInstalador(caminho);
}

void executarInstaladorTrocar(ExecutorInstalador f) {
  std::lock_guard g(trava);
  trocado = std::move(f);
}
