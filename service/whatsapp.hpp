#pragma once
// The administrator's switch of an account's integrated WhatsApp.
#include <string>

#include "service/banco.hpp"

// liberar: GET "/api/whatsapp/gancho" answers "liberado": true for the account; otherwise false
// again. The account by id or e-mail.
Resultado<void> whatsappLiberar(Banco& b, const std::string& conta, bool liberar);
