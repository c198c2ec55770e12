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
#include "calendar/gagenda_config.hpp"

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

// Data folders whose push waits for the next good sync round (a list was refused as stale, or
// local changes were still queued). The sync loop calls gaSincBoa after each good round.
void gaEsperaSincAnotar(const std::string& pasta);
bool gaEsperaSincTem(const std::string& pasta);
// A good sync round in pasta: when its push was waiting, it is woken.
void gaSincBoa(const std::string& pasta);

// The lists posted lately (version and time per account and professional) are forgotten.
void gaSrvEsquecer();

struct gaSrvProfEst {
  bool ligado = false, calOk = false;
  std::string kid, erro, ver, detalhe, emailC, calC;
};
// Decodes one entry of the service's "profs"; fields of another type stay empty.
gaSrvProfEst gaSrvProfDe(const nlohmann::json& e);

// Bindings whose new key the service now knows become service bindings; the calendar the service
// reports is recorded.
void gaPromover(const std::map<std::string, gaCfgProf>& porProf,
                const std::map<std::string, gaSrvProfEst>& profs, const std::string& contaID);
void gaAnotarCalServico(const std::string& prof, const std::string& chave, const std::string& contaID,
                        const gaSrvProfEst& e);
// The unbinding of prof ended at the service: the binding goes, or keeps only "cal" and "gconta".
void gaDesligadoNaConfig(const std::string& prof, const std::string& chave);

// With marcar, records in the folder's "gagenda.json" that the service still owes the unbinding
// of prof (with its "apagar" choice); without it, forgets that. A failure is logged.
void gaDesligarPendente(const std::string& pasta, const std::string& prof, bool marcar, bool apagar);
