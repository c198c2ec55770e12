#pragma once
// The station's side of pairing: from the address and code the user typed to a station of that
// base in rede.json.
#include <optional>
#include <string>

#include "base/erro.hpp"

struct Pareada {
  std::string nome;                // the base's network name
  std::optional<Erro> erroGravar;  // paired in memory, but rede.json was not saved
};

// The host as typed, without scheme, port or white space; empty when none is left.
std::string enderecoDaBase(std::string_view digitado);
// The code as both sides derive from it: no dashes or spaces, in capitals.
std::string codigoDigitado(std::string_view digitado);

// Learns the base's certificate, checks the base's proof of the code before giving its own, and
// on success turns this computer into the base's station. Nothing changes on any failure.
Resultado<Pareada> estacaoParear(const std::string& endereco, const std::string& codigo);
