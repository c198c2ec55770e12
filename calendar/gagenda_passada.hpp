#pragma once
// The push to Google of the professionals this computer serves: each calendar brought in line with
// the agenda, a bounded number of operations at a time, each outcome recorded in "gagenda.json";
// and the old calendars still to be deleted.
#include <cstdint>
#include <stop_token>
#include <string>

#include "calendar/gagenda.hpp"
#include "calendar/gagenda_desejado.hpp"
#include "calendar/gagenda_tarefa.hpp"

// Google operations per professional and pass; the rest goes in the next pass, 1 s later.
inline constexpr int gaLimiteOps = 200;

// Every binding of the folder, after its old calendars.
gaResultado gaPassadaLocal(std::stop_token ctx, uint64_t geracao, const std::string& pasta, const std::string& contaID);
// One professional, with the binding as read at the start of the pass.
gaResultado gaPassadaProf(std::stop_token ctx, uint64_t geracao, const std::string& pasta, const std::string& contaID,
                          const std::string& prof, const gaProf& b, const gaFoto& foto);
// The old calendars of cfg: deleted, forgotten or kept; true when one must be tried again later.
bool gaPassadaRestos(std::stop_token ctx, uint64_t geracao, const std::string& pasta, const gaConfig& cfg);
// The professionals the vendor's service serves: promotion, pending unbindings and their item lists.
gaResultado gaPassadaServico(std::stop_token ctx, uint64_t geracao, const std::string& pasta,
                             const std::string& contaID);
