#pragma once
// What the assistant leaves in the clinic's access log, and the short ids of its records.
#include <string>
#include <vector>

#include "data/mudancas.hpp"

class Banco;

// Base 36 of the milliseconds since 1970 (system clock) and five random base-36 digits.
std::string tolviID();

// The one change that notes in today's "acessos" record of the assistant that it read these
// patients' data for this reason; the record's other members and events stay. Takes b.trava.
Mudanca tolviAcessos(Banco& b, const std::vector<std::string>& pids, const std::string& texto);

// Notes it later, in a task of its own, at most once per patient and reason every 10 minutes;
// dropped when the folder changes first.
void tolviAnotarDepois(const std::vector<std::string>& pids, const std::string& texto);
