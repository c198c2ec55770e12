#pragma once
// The local routes of the Google Calendar bindings and the Google sign-in (PKCE with the loopback
// return "/gagenda/volta", the one route open without the session secret: the single-use state,
// its 10 minutes, the verifier and the two folder checks keep it safe).
#include <functional>
#include <string>

#include "base/erro.hpp"
#include "base/http.hpp"

// Opens an outside address in the user's browser; tests replace it.
extern std::function<Resultado<void>(const std::string&)> gaAbrirEndereco;

void gagendaRotas(Roteador& r);
// The "/gagenda/srv/" routes of service mode; gagendaRotas registers them first.
void gaSrvRotas(Roteador& r);
