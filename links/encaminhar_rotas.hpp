#pragma once
// The page's referral routes "/encaminhar/..." and what the WhatsApp queue reads through them.
#include <optional>
#include <string>

#include "base/json.hpp"
#include "whatsapp/whatsapp_enc.hpp"

class Roteador;

// Starts the referral poll once, then registers the nine routes.
void encaminharRotas(Roteador& r);
// The routes alone, in their order (tests poll by hand).
void encRegistrarRotas(Roteador& r);
// Fills the WhatsApp module's slots with the cards' read operations.
void encPreencherGanchos();

// The referral members of a patient record.
std::optional<waEncPaciente> wfEncPaciente(const std::string& pid);
// Prepares a queued notice for the card's colleague (item "para", "params"); the refusal, empty
// when the notice may go.
std::string wfEncDoCartao(json& item, const json& cartao, const std::string& nome);
