#pragma once
// A folder's entries with the kind its listing gives, sparing a status query per entry where the
// system says it. pasta_listar_linux.cpp and pasta_listar_windows.cpp read each system's listing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// desconhecido: the listing does not say (some file systems) or names no file nor folder; ligacao: a link or, on Windows, a
// reparse point (a junction), whose target was not looked at.
enum class TipoEntrada { desconhecido, pasta, arquivo, ligacao };

// A folder's entries in buffers that a walk reuses from folder to folder, so that a large tree
// costs no allocation per entry: the names lie one after another in `nomes`.
struct EntradasDaPasta {
  struct Item {
    std::uint32_t inicio, tamanho;
    TipoEntrada tipo;
  };
  std::string nomes;
  std::vector<Item> itens;
  std::string_view nome(const Item& i) const { return std::string_view(nomes).substr(i.inicio, i.tamanho); }
};

// Every entry but "." and "..", in the system's order, into e (emptied first); false when the
// folder cannot be read.
bool listarPasta(const std::string& pasta, EntradasDaPasta& e);
// The same as a list of its own.
std::optional<std::vector<std::pair<std::string, TipoEntrada>>> listarPasta(const std::string& pasta);
