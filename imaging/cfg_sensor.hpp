#pragma once
// The settings files of the sensor-program imports ("nanopix.json" and its siblings).
#include <string>

#include "base/erro.hpp"
#include "base/json.hpp"

// Writes the record as indented JSON, atomically; a failure carries the sentence the page shows.
// The ordered form keeps the keys in the order the file documents.
Resultado<void> gravarCfgSensor(const std::string& caminho, const json& valor);
Resultado<void> gravarCfgSensor(const std::string& caminho, const ojson& valor);
// The chosen folder ("pasta") of such a file; empty when it is missing, unreadable or has none.
std::string lerPastaSensor(const std::string& caminho);
