#pragma once
// The partial file of a resumable download, shared by the downloads that continue where a cut
// transfer stopped.
#include <cstdint>
#include <string>

#include "base/descritor.hpp"
#include "base/erro.hpp"

// The size of the file, -1 when it cannot be examined.
int64_t tamanhoArquivo(const std::string& caminho);

// Opened for an answer's body: emptied (a whole body, status 200) or appended to (a range, 206);
// mode 0600, never through a link.
Resultado<Descritor> abrirParcial(const std::string& parcial, bool doZero);
