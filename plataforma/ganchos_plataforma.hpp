#pragma once
// Slots through which the platform floor (the error reports above all) reaches the account and
// the vendor account, which live in later folders; shell/main.cpp fills them at start-up. An
// empty slot means the feature is not there and the caller does without.
#include <functional>
#include <string>

namespace gancho {
inline std::function<std::string()> pastaDados;      // the open account's data folder
inline std::function<std::string()> pastaBase;       // the base folder of the open configuration

// The vendor service's base address (empty: no vendor service in this build).
inline std::function<std::string()> nuvemServidor;

// What the reports need of the vendor account: the user switched them off; the account id of a
// record that holds a token (empty otherwise); the upload of the queue; the build number.
inline std::function<bool()> semRelatorios;
inline std::function<std::string()> contaComToken;
inline std::function<void()> relatoriosEnviar;
inline std::function<long long()> buildAtual;
}  // namespace gancho

// The 15-byte placeholder (a zero byte and "pasta-da-conta") that workers resolve to the
// open account's data folder on every call.
inline const std::string pastaDaContaMarcador = std::string("\0pasta-da-conta", 15);
