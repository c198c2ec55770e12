#include "plataforma/tarefa.hpp"

#include "plataforma/processo.hpp"

Resultado<void> schtasks(const std::vector<std::string>& argumentos) {
  // hidden, without a console window, waited for, its output with the error
  std::vector<std::string> argv = {"schtasks"};
  argv.insert(argv.end(), argumentos.begin(), argumentos.end());
  auto r = executar(argv);
  if (!r) return std::unexpected(r.error());
  return {};
}
