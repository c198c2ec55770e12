#pragma once
// The program's route table: every route of every folder, each with its access. Like main.cpp it
// knows every folder, so it is built into the program (and the tests that walk it), not into
// shell's library.
#include <string>

#include "shell/app_web.hpp"
#include "base/http.hpp"

// Registers every route, the page's files under "/" last. Registration starts no task: the
// tests walk this table in their own process.
void registrarRotas(Roteador& r, const std::string& pastaBase, const ArvoreApp& arvore);
