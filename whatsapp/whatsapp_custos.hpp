#pragma once
// What Meta charged: the billable messages counted per month and category in
// "whatsapp-custos.json", and the alarm raised when Meta charges a message as general-purpose AI.
#include <optional>
#include <string>

#include "base/erro.hpp"
#include "base/json.hpp"

// "whatsapp-custos.json" of the open account's data folder.
std::string arqCustosWA();
// Counts one charged message once, however many statuses carry its pricing; an empty category
// counts as "outra".
void waContarCusto(const std::string& msgId, const std::string& categoria);
// The AI-charge alarm while the user has not acknowledged it; nothing otherwise.
std::optional<ojson> waAlarmeIAPendente();
// Acknowledges the alarm; the write's error.
Resultado<void> waAlarmeIAVisto();
// The "meses" object of the file (empty when there is none yet).
ojson waCustosMeses();
