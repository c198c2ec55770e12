#pragma once
// Panic recovery: an escaped exception is logged with its stack and filed as an error report.
#include <functional>
#include <string>

#include "base/http.hpp"
#include "plataforma/pilha.hpp"

// Logs "pânico em <onde>: <valor>" with the full stack and files a report under the area; call
// it from inside the handler of the exception.
void registrarPanico(const std::string& onde, const std::string& area, const std::string& valor);
// The escaped exception's value as text; call it from inside its handler.
std::string textoDaExcecao();
// Runs f; an exception that escapes it is registered under the area and swallowed.
void recuperarTarefa(const std::string& area, const std::function<void()>& f);
// An escaped exception becomes a logged, reported 500 "erro interno do Tavik".
Manipulador recuperar(Manipulador proximo);
