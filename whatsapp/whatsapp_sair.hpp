#pragma once
// A number asking to stop the automatic messages: recognising the request, and the opt-out that
// marks the number's patients, lists the number and ends a colleague's acceptance of notices.
#include <string>
#include <string_view>

#include "whatsapp/whatsapp_pede_sair.hpp"

struct waConfig;

// Whether the key belongs to a referral colleague (patients' records, then the referral cards).
// Takes the locks itself.
bool waNumColega(const std::string& chave);
// Lists the number among those that asked for no automatic messages; true when newly listed.
bool waNumSairGuardar(const std::string& chave, std::string_view recebido, const std::string& por,
                      const std::string& quem);
// The opt-out asked by the number de in the received message msgId. Holds no lock on entry.
void waSair(const std::string& de, const std::string& msgId, const waConfig& c);

