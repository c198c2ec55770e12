#pragma once
// Panic recovery: an escaped exception is logged with a stack and filed as an error report.
#include <functional>
#include <string>

#include "shell/http.hpp"

// The current call stack, a few frames, for reports.
std::string pilhaCurta();
// Logs "pânico em <area>: <valor>" with the stack and files a report.
void registrarPanico(const std::string& area, const std::string& valor);
// Runs f; an exception that escapes it is registered under the area and swallowed.
void recuperarTarefa(const std::string& area, const std::function<void()>& f);
// An escaped exception becomes a logged, reported 500 "erro interno do Tavik".
Manipulador recuperar(Manipulador proximo);
