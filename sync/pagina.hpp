#pragma once
// The page's record edits: each is merged three-way with what was stored meanwhile.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/mudancas.hpp"

// Three-way merge over the record's top-level members: start is the page's "v0", mine its "v",
// cur the stored record. Members the page changed take the page's value (or go, when it removed
// them); the others keep the stored value. Nothing when any side is not a JSON object.
std::optional<std::string> juntarPagina(std::string_view inicio, std::string_view meu, std::string_view atual);

// Takes sincTrava, then b.trava while it merges; applies the result to b through the entry for
// local edits. "juntados" holds the records whose stored result differs from what the page sent.
Resultado<ResultadoPagina> aplicarMudancasDaPaginaComo(Banco& b, const std::vector<MudancaPagina>& edicoes,
                                                       int64_t salvoEm, const std::string& papel);
