#pragma once
// Turning the cloud backup on from this computer, and the two changes of the account's key file
// made from here: a new security password and a new recovery key. The key file keeps the data
// key wrapped by the security password and by the recovery key; a copy stays in
// "Nuvem/chaves.json".
#include <string>

#include "base/erro.hpp"

// The first computer of the account makes the data key and answers the new recovery key (shown
// once); a later one opens the key file with senha, or antiga (an older password or the recovery
// key), replaces the password wrapping when senha did not open it, and takes the backup over
// only when assumir and its data is not behind the cloud's. An empty answer there.
Resultado<std::string> cnLigar(const std::string& senha, const std::string& antiga, bool assumir);
// Puts the new security password into the key file; without network on the backup computer the
// new key file waits in "chavesPendentes" for the next run.
Resultado<void> cnSenhaNova(const std::string& nova, const std::string& atual);
// Replaces the recovery wrapping; the new recovery key in its shown form.
Resultado<std::string> cnNovaChaveRecuperacao();
