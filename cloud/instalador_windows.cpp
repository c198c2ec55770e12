#include "cloud/instalador.hpp"

#include "plataforma/processo.hpp"

// Detached: the installer closes this program before it replaces the files.
Resultado<void> iniciarInstalador(const std::string& caminho) { return iniciarDesligado({caminho, "/S"}); }
