#pragma once
// The administrator's setting of the Google client that the calendar service signs in with.
#include <string>

#include "service/banco.hpp"

struct GagendaCliente {
  std::string id;       // the Google client id
  std::string auth;     // Google's authorization endpoint
  std::string token;    // its token endpoint
  std::string api;      // the Calendar API's base address
  std::string segredo;  // the client secret: kept only sealed under the service's key
};

// Checks and keeps the client (replacing the one before); the secret sealed in the data folder's
// key, never in the clear.
Resultado<void> gagendaConfigurar(Banco& b, const std::string& pastaDados, const GagendaCliente& c);
