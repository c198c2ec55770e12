#pragma once
// File helpers every module writes through.
#include <filesystem>
#include <string>

#include "base/erro.hpp"

// Writes through a temporary file in the target's folder, flushes, renames over the target and
// flushes the folder; the temporary file never survives an error.
Resultado<void> escreverAtomico(const std::string& caminho, std::string_view bytes);

// Removes the temporaries of escreverAtomico (".dados-*.tmp") in the folder that are older than
// this process: a kill between naming one and renaming it leaves a full copy of its target behind.
// Returns how many went.
int limparTemporariosAtomicos(const std::string& pasta);

// Writes every byte to the open file; nome names it in the error.
Resultado<void> escreverTudo(int fd, std::string_view bytes, const std::string& nome);

// Creates the folder and its parents with mode 0700 (patient data stays with its user).
Resultado<void> criarPasta(const std::string& caminho);

// The whole file; a missing file gives TipoErro::naoExiste.
Resultado<std::string> lerArquivo(const std::string& caminho);

// A UTF-8 path for std::filesystem, and a path back as UTF-8: on Windows a narrow path would be
// read in the system's code page.
std::filesystem::path caminhoFs(std::string_view utf8);
std::string textoDoCaminho(const std::filesystem::path& p);

// The text of errno for messages.
std::string textoErrno(int e);
