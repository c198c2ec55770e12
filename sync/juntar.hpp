#pragma once
// The merge of an incoming change into the local version of its record, part by part: the newer
// mark wins, append-only lists take the union, a deletion and a re-creation decide by what each
// side had seen, and a loss to a change that had not seen it is kept as a conflict. A pure
// decision, apart from observing the mark of a union (the caller holds sincTrava).
#include <optional>
#include <string>
#include <vector>

#include "sync/conflitos.hpp"
#include "sync/metadados.hpp"

struct ScJuntarCom {
  ScMeta L{};              // the local metadata
  ScMeta M{};              // the incoming change's (scMetaDaMudanca)
  ScMapa vistoPorNos{};    // "a" of this computer's own unsent change of the record; empty when none
  bool legado = false;   // the change carries no part metadata and is not from a snapshot
  bool instantaneo = false;  // the change comes from a snapshot
};

struct ScJuntado {
  std::optional<std::string> valor{};  // absent: the record is deleted
  ScMeta meta{};
  bool mudou = false;     // the local record must take valor
  bool reemitir = false;  // the merged state must be registered again and sent
  std::vector<ScConflito> conflitos{};
};

// local and chegou absent (or empty, or null) stand for a record that does not exist or a
// deletion; vistoPorEles is the change's "a".
ScJuntado scJuntar(const std::string& chave, const std::optional<std::string>& local,
                   const std::optional<std::string>& chegou, const ScMapa& vistoPorEles, const ScJuntarCom& com);
// The conflicts of a deletion that did not see later edits: one per editing computer. An edit
// counts when newer than the deletion's seen mark, or newer than what the deleting computer held
// for that part (its "a", vistoPorEles).
std::vector<ScConflito> scExclusaoNaoViu(const std::string& chave, const std::string& visto,
                                         const std::string& marcaExclusao, const ScMeta& L,
                                         const ScMapa& vistoPorEles);
