#pragma once
// The cloud backup's local routes: the status the page's backup screen reads, turning the
// backup on and off, a backup now, the security password, the recovery key, the notice, the
// sensor option and the wipe; with them the routes of the comparison and the password check.
#include <functional>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "cloud/copia_nuvem_estado.hpp"

namespace gancho {
// Sync engine: turns sync off on this computer only, leaving the account's journal at the
// service; empty slot: nothing to turn off.
inline std::function<Resultado<void>()> scDesligar;
// Sync engine: the clinic data was replaced on this computer alone by a restore (when sync is
// turned on again the account's data wins and what differs here is set aside); empty slot: no
// sync engine to tell.
inline std::function<Resultado<void>()> scDadosTrocadosSoAqui;
// Sync engine: holds the sync round's scan of the data folder until the function it answers is
// called (a restore moves entries in and out meanwhile); empty slot: nothing to hold.
inline std::function<std::function<void()>()> scSegurarVarredura;
}  // namespace gancho

// The status object of "/copias/nuvem/estado".
ojson cnEstadoPagina();
// No good run nor version for more than 48 hours while the backup is on and not paused.
bool cnAtrasada(const cnEstado& e);

void copiaNuvemRotas(Roteador& r);
