#pragma once
// The administrator's switch of an account's usage counts.
#include <string>

#include "service/banco.hpp"

// recusar: the service stops accepting the account's counts (GET "/api/uso" answers
// "liberado": false); otherwise it accepts them again. The account by id or e-mail.
Resultado<void> usoRecusar(Banco& b, const std::string& conta, bool recusar);
