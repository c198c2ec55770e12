#pragma once
// The entry for local edits of the page, the assistant and the calendar.
#include <vector>

#include "data/mudancas.hpp"

// The caller holds sincTrava. Applies the changes to b with aplicarMudancasDe and, when sync is
// on, wakes the sync loop.
Resultado<int64_t> aplicarMudancasLocaisTravadoDe(Banco& b, const std::vector<Mudanca>& mudancas, int64_t salvoEm,
                                                  const std::string& origem);
