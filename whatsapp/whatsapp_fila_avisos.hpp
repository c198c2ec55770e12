#pragma once
// The on-screen warnings of the automatic senders (the queue, "fila", and the next-day digest,
// "agenda") when their lists cannot be read or saved.
#include <string>
#include <vector>

#include "base/erro.hpp"

// Stores the warning; a new one is also logged and reported, a standing one only updated.
void wfAvisar(const std::string& chave, const std::string& texto, const Erro& erro);
// The queue's warning for a failed "ler" or "gravar".
void wfFalhou(const std::string& op, const Erro& erro);
// Clears prefixo + "-ler", and prefixo + "-gravar" too when ambos.
void wfAvisoOk(const std::string& prefixo, bool ambos);
// For "fila" then "agenda": the save warning when set, else the read warning when set.
std::vector<std::string> wfAvisosTela();
// The error's text without the operation and file path of a file error.
std::string erroSemCaminho(const Erro& erro);
