#pragma once
// A folder's entries with the kind its listing gives, sparing a status query per entry where the
// system says it. pasta_listar_linux.cpp and pasta_listar_windows.cpp read each system's listing.
#include <optional>
#include <string>
#include <utility>
#include <vector>

// desconhecido: the listing does not say (some file systems) or names no file nor folder; ligacao: a link or, on Windows, a
// reparse point (a junction), whose target was not looked at.
enum class TipoEntrada { desconhecido, pasta, arquivo, ligacao };

// Every entry but "." and "..", in the system's order; nothing when the folder cannot be read.
std::optional<std::vector<std::pair<std::string, TipoEntrada>>> listarPasta(const std::string& pasta);
