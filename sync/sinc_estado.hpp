#pragma once
// The part of the sync state that the data store needs: the lock that serialises every change to
// the clinic data, the loop's wake-up, and whether sync is on for the open folder.
#include <mutex>
#include <string>

#include "base/despertador.hpp"
#include "base/trava_ordenada.hpp"

// Taken before bancoTrava, never after it.
extern TravaOrdenada sincTrava;
// Wakes the sync loop; never blocks.
extern Despertador scAcordar;

struct ScEstado {
  bool ligada = false;  // sync is on for this account on this computer
  // The clock of the marks (sync/marcas): the last mark made or observed, and the offset of the
  // service's clock from this computer's (service minus local) with when it was measured.
  long long relMs = 0;
  long long relC = 0;
  long long desvio = 0;
  std::string desvioEm;  // RFC 3339, local time
};
// Valid after scCarregar, under sincTrava.
extern ScEstado scEstado;

// "sinc.json" in the folder "Nuvem" of the open data folder.
std::string arqScEstado();
// Loads the state of the open data folder when it is not loaded or belongs to another folder.
// The caller holds sincTrava.
void scCarregar();
// Drops the loaded state, so that the next use reads the folder then open. Takes sincTrava.
void scEsquecer();
// Sync is on and this computer is not a clinic-network station. Takes sincTrava itself: never
// call it with sincTrava, bancoTrava or the backup-state lock held.
bool scLigada();
// The caller holds sincTrava and has called scCarregar.
bool scLigadaTravado();
