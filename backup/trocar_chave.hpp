#pragma once
// The account holder replaces the clinic data key: the cloud copy and the sync journal made with
// the old key go to the account's trash at the service, a new key is made under a new security
// password and recovery key, and backup and sync start again from this computer's data.
#include <functional>
#include <string>

#include "base/erro.hpp"
#include "base/http.hpp"

namespace gancho {
// Sync engine: turns sync on for this computer with the security password (empty: with the key
// the backup holds), starting the account's sync anew; empty slot: nothing to turn on.
inline std::function<Resultado<void>(const std::string& senha)> scLigar;
}  // namespace gancho

// The whole change; the new recovery key in its shown form.
Resultado<std::string> trocarChaveDados(const std::string& senha);
// POST "/copias/nuvem/trocar-chave".
void trocarChaveRota(Pedido& p, Resposta& r);
