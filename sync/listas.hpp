#pragma once
// Turning merged parts back into JSON: the union of an append-only list, the three-way merge of a
// list of plain values, and the rebuild of a whole record from its parts. Every result is
// canonical JSON; one rebuild serves the record merge and the page-edit merge.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sync/partes.hpp"

// Both versions of an append-only list, each item once, an item that came back with "junta"
// replacing its plain twin, sorted by "t". Nothing when either text is not a JSON list.
std::optional<std::string> scUniaoLista(std::string_view local, std::string_view chegou);
// Three-way merge of a list: theirs' order and removals, mine's removals and additions. An empty
// text is an empty list; nothing when another text is not a JSON list.
std::optional<std::string> scJuntarLista3(std::string_view base, std::string_view minha, std::string_view deles);

// The mark of a part's path, for the order of unlisted items and the return of containers.
using ScMarcaDe = std::function<std::string(const std::string& caminho)>;
// The order of the id list at caminho after a record merge, as its part's text: the order the
// part holds when it lists every item present in the parts; else, when items were added elsewhere
// meanwhile, every item ordered by id, the same on every order of arrival. Listed items absent
// from the parts drop out.
std::string scOrdenarIds(const ScPartes& partes, const std::string& caminho);
// Whether parts of id-list items lie under caminho.
bool scTemItens(const ScPartes& partes, const std::string& caminho);
// The record rebuilt from its parts, as a decoded object.
ScValor scMontar(const ScPartes& partes, const ScMarcaDe& marca);
