#pragma once
// The administrator's activation codes of the exam delivery service.
#include <string>

#include "base/erro.hpp"
#include "service/banco.hpp"

// A new single-use activation code for the account (by id or e-mail); the store keeps only its
// SHA-256.
Resultado<std::string> envioCodigo(Banco& b, const std::string& conta);
