#pragma once
// Notices of sync conflicts in "sinc-conflitos.json", for the sync status page: the newest 1000,
// each once, until the user has seen them. They hold clinical values: never logged. The caller
// holds sincTrava.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "sync/conflitos.hpp"

// "sinc-conflitos.json" in the folder "Nuvem" of the open data folder.
std::string arqScConflitos();
// Adds a notice per conflict of the record, unless one with its id is already there.
void scAvisar(const std::string& colecao, const std::string& id, const std::vector<ScConflito>& conflitos);
// The notices not yet seen, in file order, without their values.
nlohmann::ordered_json scConflitosNaoVistos();
// Marks every notice seen.
void scConflitosVistos();
