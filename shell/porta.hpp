#pragma once
// The port proof: a new instance tells this user's running copy of the program from any other
// program on the port by a challenge that only a holder of "porta.chave" answers.
#include <chrono>
#include <string>
#include <string_view>

#include "base/erro.hpp"
#include "base/http.hpp"

// Fed to the HMAC ahead of the challenge; every copy that must recognise the others uses it.
inline constexpr std::string_view rotuloPorta = "tavik-prova-porta-v1";

// The 32-byte key in "porta.chave" of the base folder, made on first use.
Resultado<std::string> chavePorta(const std::string& base);
// 64 lower-case hex digits of HMAC-SHA256(key, label || challenge).
std::string respostaPing(std::string_view chave, std::string_view desafio);
// "/tavik-ping"
Manipulador tavikPing(const std::string& base);
// 0 nothing usable answers, 1 this user's instance proved itself, 2 something else answers.
// tempo bounds the whole exchange (a test on a loaded machine gives it more).
int provarPorta(const std::string& endereco, const std::string& base,
                std::chrono::milliseconds tempo = std::chrono::milliseconds(1500));
