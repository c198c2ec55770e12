#pragma once
// The three layers between the socket and the router.
#include <string>
#include <vector>

#include "base/http.hpp"

// True when the path belongs to the open account's data.
bool rotaDaPasta(const std::string& caminho);

// Host, origin, session secret and account checks; a refusal never reaches what follows.
Manipulador protegido(std::vector<std::string> origens, Manipulador proximo);
// Login-role limits, then the base's routes on a station, then the router.
Manipulador despachante(const Roteador& roteador);
