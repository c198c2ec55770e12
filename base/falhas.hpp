#pragma once
// Fault points of a development build: TAVIK_TESTE_FALHA=ponto:erro makes the named step
// fail, ponto:morrer ends the process there, so crash safety is tested rather than assumed.
// Several points are separated by commas.
#include <string_view>

// True when the step must fail; never returns when the process must die there.
bool falhaInjetada(std::string_view ponto);
