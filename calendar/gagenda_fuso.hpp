#pragma once
// A zone of the zone database by its name ("America/Sao_Paulo"), as the clinic's record keeps it.
#include <chrono>
#include <optional>
#include <string>

#include "base/relogio.hpp"

// The named zone's offset from UTC at instant t; none for a name the database does not have.
std::optional<std::chrono::seconds> gaDeslocamentoFuso(const std::string& fuso, relogio::Instante t);
