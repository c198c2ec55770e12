#pragma once
// The notices that go out through the shared number: each checks the patient's consent, goes to
// the service with one POST and is recorded in the message log under the id the service gives.
#include <string>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "whatsapp/whatsapp_config.hpp"
#include "whatsapp/whatsapp_mandar.hpp"

// Characters a reference keeps when it goes to the service.
std::string wcLimpar(std::string_view ref);

// A confirmation or reminder from the automatic queue; the message id.
Resultado<std::string> waMandarCentral(const waEnvio& e);
// An invoice; the message id.
Resultado<std::string> waNotaCentral(const std::string& para, const std::string& pid, const std::string& nome,
                                     const std::string& ref, const std::string& emitida, const std::string& pdf);
// A document (budget, consent form, exam request); the message id.
Resultado<std::string> waDocCentral(const std::string& para, const std::string& pid, const std::string& nome,
                                    const std::string& doc, bool automatico, const std::string& ref,
                                    const std::string& pdf);

// A notice at the user's touch: a confirmation or an instalment.
struct wcToquePedido {
  std::string tipo, pid, para, appt, profissional, ref;
  long long parcN = 0, parcDe = 0, centavos = 0;
  std::string vence;
};
// {"ok": true, "id", "texto"}.
Resultado<ojson> wcToque(const wcToquePedido& t);

// The service's automatic answer to a confirmation reply; failures are only logged.
void wcResponder(const std::string& id, const std::string& para, const std::string& resposta);

// POST "/whatsapp/central/toque" and "/whatsapp/central/link".
void whatsappRotasCentralEnvio(Roteador& r, const std::string& pasta);

// Fills the module's slots of the shared number (sending, documents, answers, routes).
void whatsappCentralGanchos();
