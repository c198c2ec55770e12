#pragma once
// Calendar service mode: the one way this program talks to the vendor's calendar service, the
// sync-journal position sent with every list, and the unbindings the service has not confirmed.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/erro.hpp"

namespace gancho {
// One sync round now (filled by sync/ at start-up): true when it ran, false when a round was
// already running. Empty: no round is run here.
inline std::function<Resultado<bool>(std::stop_token)> scVoltaJa;
}  // namespace gancho

using gaSrvCabecalhos = std::map<std::string, std::string>;
using gaSrvPedirFn = std::function<Resultado<void>(std::stop_token ctx, std::string_view metodo,
                                                   std::string_view caminho, const std::string& contaID,
                                                   const gaSrvCabecalhos& extra,
                                                   const std::optional<nlohmann::json>& corpo, nlohmann::json* resposta)>;
// One request to the vendor's service, with "X-Tavik-Conta" and a 45 s limit, no retries; tests
// replace it.
extern gaSrvPedirFn gaSrvPedir;
Resultado<void> gaSrvPedirDeVerdade(std::stop_token ctx, std::string_view metodo, std::string_view caminho,
                                    const std::string& contaID, const gaSrvCabecalhos& extra,
                                    const std::optional<nlohmann::json>& corpo, nlohmann::json* resposta);

// Where this computer stands in the account's sync journal. pronta: every local change has gone
// to the journal (always with sync off).
struct gaDiario {
  long long seq = 0;
  std::string diario;
  bool ligada = false, pronta = false;
};
gaDiario gaDiarioDaqui();

// With marcar, records in the folder's "gagenda.json" that the service still owes the unbinding
// of prof (with its "apagar" choice); without it, forgets that. A failure is logged.
void gaDesligarPendente(const std::string& pasta, const std::string& prof, bool marcar, bool apagar);
