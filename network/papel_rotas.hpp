#pragma once
// The refusals by login role, applied to every request before any route handler runs: the
// account holder's settings, the base and the clinic data for the reception, the clinical routes.
#include "base/http.hpp"

// POST "/nfse/config" and every owner-only path, whatever the method.
bool rotaSoTitular(const Pedido& p);
// The first filter of the local server; true when it refused (and already answered).
bool recusarPeloLoginLocal(Pedido& p, Resposta& r);
// The clinical routes for the reception, local or at a station; true when it refused.
bool recusarClinicaDaRecepcao(Pedido& p, Resposta& r);
