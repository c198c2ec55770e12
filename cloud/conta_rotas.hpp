#pragma once
// The account as the page sees it: the routes under "/conta/" that sign in and out, change and
// recover the password, list and remove the account's computers, switch error reports and usage
// counters, answer the question on data from before accounts, and tell the account's state.
#include <functional>
#include <string>
#include <utility>

#include "cloud/conta.hpp"
#include "base/http.hpp"
#include "base/json.hpp"

// Filled by the login-role code: the role the service confirmed for the record's token in this
// process and true, or the record's own role and false.
inline std::function<std::pair<std::string, bool>(const contaCfg&)> papelDoLogin;
// Filled by the cloud backup: keeps a protected digest of the holder's password (account id,
// password).
inline std::function<void(const std::string&, const std::string&)> resumoContaGuardar;
namespace gancho {
// Filled by the station code: this computer is a reception station without its base.
inline std::function<bool()> recepcaoSemBase;
}  // namespace gancho

// The state object of "/conta/estado"; confirmar revalidates first (at most once per 10 s).
json contaEstadoConfirmando(bool confirmar);

// The ten "/conta/" routes.
void contaRotas(Roteador& r);
