#pragma once
// The module's routes: the settings ("/whatsapp/estado", "/whatsapp/config"), the sending routes,
// the retired QR-code routes, and the registrations of the parts that come later.
#include <functional>
#include <string>

#include "base/http.hpp"
#include "base/json.hpp"

// Slots the later parts of the module fill before the routes are registered; empty means the part
// is not there: nothing is received, no notice waits, no route is added.
namespace waGancho {
inline std::function<bool()> recebendo;             // this computer receives the replies
inline std::function<std::string()> erroReceber;    // the receiving task's last error
inline std::function<json()> ultimoAviso;           // the time of its last notice, or null
inline std::function<json()> alarmeIA;              // the pending cost alarm, or null
inline std::function<json()> avisos;                // the automatic senders' notices, or null
inline std::function<void()> receberAcordar;        // one wake-up of the receiving task
// the automatic queue and the shared number
inline std::function<void(Roteador&, const std::string& pasta)> filaRotas;
inline std::function<void(Roteador&, const std::string& pasta)> centralRotas;
}  // namespace waGancho

// Every route of the module, each working in the folder given (the account-folder placeholder
// follows account switches).
void whatsappRotas(Roteador& r, const std::string& pasta);
// Retires the QR-code mode, then registers its four routes, which answer 410.
void whatsappRotasSemQR(Roteador& r, const std::string& pasta);
