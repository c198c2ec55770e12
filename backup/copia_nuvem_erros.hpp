#pragma once
// The one JSON shape of every cloud-backup route's errors, which the page's backup screens read,
// and the request that wipes the account's cloud copy at the service.
#include <stop_token>

#include "base/erro.hpp"
#include "base/http.hpp"

// A refusal keeps its status (400 when below that) and its codes and extra keys; a failure of
// the service itself and a lack of network are 503 with "servico" or "semRede"; anything else
// is 500 with its text.
void cnResponderErro(Resposta& r, const Erro& e);

// POST "/api/nuvem/apagar-tudo" with the fixed confirmation phrase: the service moves the
// account's cloud copy and sync journal to the account's trash. Sent once, never repeated.
Resultado<void> cnApagarTudo(std::stop_token ctx);
