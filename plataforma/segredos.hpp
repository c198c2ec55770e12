#pragma once
// Secrets at rest: "dpapi:" + Base64 of a blob only this user opens: Windows' DPAPI there; here
// AES-256-GCM under a random key of this user, kept 0600 in the user's configuration folder. The
// empty text stands for no secret.
#include <string>

#include "base/erro.hpp"

Resultado<std::string> guardarSegredo(const std::string& texto);
// "segredo corrompido" for a broken text, "formato desconhecido" for one without the prefix;
// a secret sealed under another user's key does not open.
Resultado<std::string> abrirSegredo(const std::string& protegido);

// "$XDG_CONFIG_HOME/tavik/chave-segredos" (or under ~/.config); Linux only, DPAPI keeps its own.
std::string arquivoChaveSegredos();
