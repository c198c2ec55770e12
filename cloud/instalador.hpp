#pragma once
// Starting a downloaded update installer: the packages carry a Windows installer, started with its
// silent switch "/S", detached and not waited for. Tests put a recorder in its place.
#include <functional>
#include <string>

#include "base/erro.hpp"

Resultado<void> executarInstalador(const std::string& caminho);

using ExecutorInstalador = std::function<Resultado<void>(const std::string& caminho)>;
// Replaces the layer (tests); an empty function restores it.
void executarInstaladorTrocar(ExecutorInstalador f);

// The system's part: starts the installer, or says this system cannot.
Resultado<void> iniciarInstalador(const std::string& caminho);
