#pragma once
// The larger image-model pieces: handed over by the page, kept in "ia" of the system base folder
// and served back from disk.
#include <string>

#include "base/http.hpp"

inline constexpr size_t modeloMinimo = size_t(1) << 20;   // 1 MiB
inline constexpr size_t modeloMaximo = size_t(64) << 20;  // 64 MiB

// POST "/instalar-modelo?n=" with the raw piece as body; answers "ok".
void instalarModelo(Pedido& p, Resposta& r, const std::string& base);
void instalarModeloRota(Roteador& r, const std::string& base);

// Serves a path beginning "ia/modelo" by its last element from the "ia" folder beside the program,
// else from the one in the base folder (a regular file only); false when the path is not such a
// path or neither file is there.
bool servirModeloDoDisco(Pedido& p, Resposta& r, const std::string& caminho, const std::string& base);
