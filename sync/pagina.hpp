#pragma once
// The page's record edits: each is merged three-way, part by part, with what was stored meanwhile.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/mudancas.hpp"

// Three-way merge of one record of a collection: inicio is the page's "v0", meu its "v", atual the
// stored record. The parts the page changed, added or removed follow the page (with the containers
// they need); the others keep the stored value; the collection's append-only list takes both
// sides' new entries, unless a reception's start lacked it. Conflicts of both sides are kept.
// Nothing when any side is not a JSON object (the page's value then applies as sent).
std::optional<std::string> juntarPagina(std::string_view colecao, std::string_view inicio, std::string_view meu,
                                        bool recepcao, std::string_view atual);

// The "config" record "recepcao" limits the reception to income entries ("fin": "receb").
bool recepcaoSoReceitas(std::string_view registroRecepcao);

// Takes sincTrava, then b.trava while it merges; applies the result to b through the entry for
// local edits. "juntados" holds the records the page must take over because the stored result
// differs from what it sent.
Resultado<ResultadoPagina> aplicarMudancasDaPaginaComo(Banco& b, const std::vector<MudancaPagina>& edicoes,
                                                       int64_t salvoEm, const std::string& papel);
