#include "cloud/instalador.hpp"

// The packages carry only a Windows installer; this system has no way to run it.
Resultado<void> iniciarInstalador(const std::string&) {
  return falha("instalar atualizações não está disponível neste sistema");
}
