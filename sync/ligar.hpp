#pragma once
// Turning sync on here (with the account's key, fetched from the cloud's key file when the user
// types the security password or the recovery key) and off, here only or for every computer of
// the account. The join itself runs later, in the sync round, while "entrar" is set.
#include <string>

#include "base/erro.hpp"

// Opens the account's key file with the typed security password or recovery key and keeps the
// key, protected for this computer, as the key received for sync. Takes sincTrava.
Resultado<void> scAbrirChave(const std::string& senha);
// Turns sync on here; with a non-empty password the key file is opened first. Takes sincTrava:
// never call it with sincTrava held.
Resultado<void> scLigar(const std::string& senha);
// Turns sync off here and, with paraTodos, deletes the account's journal at the service first.
// What changes here until it is on again is kept for the next join. Takes sincTrava.
Resultado<void> scDesligar(bool paraTodos);
