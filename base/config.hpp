#pragma once
// Process-wide values fixed at start.
#include <string>
#include <string_view>

// The build's edition text: "venda", "consultorio", or empty in a development build.
extern const std::string_view edicao;

// The environment variable, or padrao when it is empty or the build has an edition text.
std::string envOu(const char* nome, std::string_view padrao);
// An environment variable read in every build (folders, intervals, tuning), or padrao when it
// is empty.
std::string envSempre(const char* nome, std::string_view padrao = "");

std::string porta();     // "47631" unless overridden
std::string endereco();  // "127.0.0.1:" + porta()

// The running executable's path; empty when it cannot be found.
std::string caminhoPrograma();
// The folder that holds the running executable, or ".".
std::string pastaPrograma();
