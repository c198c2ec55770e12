// Requests to the vendor's calendar service and the state they depend on.
#include "calendar/gagenda_servico.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "calendar/gagenda.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "sync/sinc_estado.hpp"

// Sends requests to the calendar service for one account, reports this computer's position in the
// sync journal and keeps the unbindings still owed to the service. Requests go through a
// replaceable function variable that starts out as the real sender.
gaSrvPedirFn gaSrvPedir = gaSrvPedirDeVerdade;

Resultado<void> gaSrvPedirDeVerdade(std::stop_token ctx, std::string_view metodo, std::string_view caminho,
                                    const std::string& contaID, const gaSrvCabecalhos& extra,
                                    const std::optional<nlohmann::json>& corpo, nlohmann::json* resposta) {
  cnCabecalhos h = {{"X-Tavik-Conta", contaID}};
  std::optional<std::string> texto;
  if (corpo) {
    // Invalid UTF-8 is replaced instead of throwing. The text must outlive the call below, which
    // receives only a view of it.
    texto = corpo->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    h["Content-Type"] = "application/json";
  }
  // Applied last, so an extra header overrides one set above under the same key.
  for (const auto& [k, v] : extra) h[k] = v;
  auto r = cnPedirCtx(ctx, metodo, caminho, texto ? std::optional<std::string_view>(*texto) : std::nullopt, h,
                      resposta, std::chrono::seconds(45));
  if (!r) return std::unexpected(r.error());
  return {};
}

// The position is given only when the first sync is done and the queue is empty; with changes
// still queued it would leave them out.
gaDiario gaDiarioDaqui() {
  if (!scLigada()) return {0, "", false, true};
  if (scPrimeiraFeita.load() == 0) return {0, "", true, false};
  std::lock_guard g(sincTrava);
  scCarregar();
  if (!scEstado.ligada || !scFila.empty()) return {0, "", true, false};
  return {scEstado.seq, scEstado.diario, true, true};
}

// With marcar, records or overwrites the pending unbinding; without it, removes the entry. A
// failed write is only logged.
void gaDesligarPendente(const std::string& pasta, const std::string& prof, bool marcar, bool apagar) {
  auto w = gaMudar(pasta, [&](gaConfig& c) {
    if (marcar) {
      c.desligarPend[prof] = apagar;
      return true;
    }
    return c.desligarPend.erase(prof) > 0;
  });
  if (!w) logLinha("google agenda: anotar o desligar pendente: " + w.error().msg);
}
