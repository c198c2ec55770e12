#pragma once
// escreverAtomico for content made a piece at a time: a large file is never whole in memory.
#include <functional>
#include <string>
#include <string_view>

#include "base/erro.hpp"

// produzir hands each piece to escrever; an error of either stops the write and leaves the target
// as it was (the temporary file goes).
using EscreverPedaco = std::function<Resultado<void>(std::string_view)>;
Resultado<void> escreverAtomicoEmPedacos(const std::string& caminho,
                                         const std::function<Resultado<void>(const EscreverPedaco& escrever)>& produzir);
