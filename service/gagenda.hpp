#pragma once
// The vendor's calendar service: the administrator's Google client and what the files of the
// "/api/gagenda/" group share.
#include <optional>
#include <string>

#include "calendar/gagenda_google.hpp"
#include "service/banco.hpp"
#include "service/servico.hpp"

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

// The session, and the account the program names in "X-Tavik-Conta" being that session's: a
// computer that has switched accounts gets 409 and does nothing with an answer about another.
std::optional<Sessao> gagendaSessao(Chamada& c);
// The administrator's client as the Google client's caller, returning to volta; none when it is
// not set (the error says so).
Resultado<gaGoogle> gagendaGoogle(Servico& s, const std::string& volta);
// The account tag the program keeps in "gconta": gaResumo of the lower-case address.
std::string gagendaTag(const std::string& email);

// ligar, ir/ and volta: the sign-in of a professional's Google account.
void gagendaRotasEntrar(Servico& s);
// passada, pode-tirar and desligar: the calendar brought in line with a computer's list.
void gagendaRotasPassada(Servico& s);
