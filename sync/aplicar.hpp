#pragma once
// Changes made on other computers, merged part by part into the records here and written in one
// save; file entries go to the files table, from which the file-folder sync downloads.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"
#include "sync/metadados.hpp"

// Merges the list in order and writes the changed records with one aplicarMudancasDe; the
// number of records written. The caller holds sincTrava, has loaded the state and saves the sync
// tables afterwards. On any error the state and the tables are as they were before the call, so
// the same list merges again later to the same result.
Resultado<long long> scAplicarDeForaDe(const std::vector<ScMud>& lista, bool instantaneo);
// A path from elsewhere ("/" separators) that may be written inside one of the synced folders.
bool scCaminhoOk(std::string_view caminho);
// Applies an accepted file entry to the files table; a deletion also removes the local file when
// it is still the one recorded. The caller holds sincTrava.
void scArquivoDeFora(const std::string& caminho, const std::optional<std::string>& valor, const std::string& marca);
