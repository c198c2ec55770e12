#pragma once
// Serves a file from disk with byte ranges and conditional requests.
#include <string>

#include "base/http.hpp"

// False, answering nothing, when the path cannot be opened or is not a regular file.
bool servirArquivo(Resposta& r, Pedido& p, const std::string& caminho);
