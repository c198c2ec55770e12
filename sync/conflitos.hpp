#pragma once
// Sync conflicts: the losing version of a part that a concurrent change beat without having seen
// it. Patient records keep them in their member "_conflitos", where the page shows them and the
// user resolves them by setting "resolvido".
#include <map>
#include <string>
#include <string_view>

struct ScConflito {
  std::string id{};      // "cf-" + 16 hexadecimal digits: the same loss gets the same id everywhere
  std::string campo{};   // readable name of the part that lost; empty for a whole record
  std::string valor{};   // the losing value as JSON; "null" when the losing side had none
  std::string quando{};  // time of the losing mark
  std::string venceu{};  // time of the winning mark
  std::string de{};      // the computer whose change lost
  bool excluido = false;  // lost to a deletion of the record
  bool operator==(const ScConflito&) const = default;
};

// id → the entry's JSON text.
using ScConflitos = std::map<std::string, std::string>;

ScConflito scNovoConflito(std::string_view chave, std::string_view caminho, std::string_view valor,
                          std::string_view marcaPerdeu, std::string_view marcaVenceu, bool excluido);
// The entry as JSON: "de" when not empty, "excluido" only when true.
std::string scConflitoJSON(const ScConflito& c);
// "registro[r1]" for the path .registro / #"r1".
std::string scCampoLegivel(std::string_view caminho);
// The entries of a record's "_conflitos" that are objects with a non-empty text "id".
ScConflitos scConflitosDe(std::string_view registro);
// Union by id. Two entries with one id give the same entry in any order: a resolved one over an
// unresolved one, then the later "venceu", then the greater canonical text.
ScConflitos scUnirConflitos(const ScConflitos& primeiro, const ScConflitos& segundo);
bool scConflitosIguais(const ScConflitos& a, const ScConflitos& b);
// The record with its conflict list set to the entries, ordered by "quando" then id, as canonical
// JSON; the record unchanged when there is nothing to write or it is not an object.
std::string scComConflitos(std::string_view registro, const ScConflitos& conflitos);
