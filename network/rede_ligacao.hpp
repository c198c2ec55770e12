#pragma once
// The small cryptographic tools of pairing a station with the base: the code the user types, the
// key both sides derive from it, their proofs, and the hashes that name keys and certificates.
#include <string>
#include <string_view>

#include "base/erro.hpp"

// SHA-256 of the text as 64 lowercase hex: how the base knows a station key without keeping it.
std::string hashChave(std::string_view texto);
// SHA-256 of the bytes as 64 lowercase hex: the fingerprint of the base's certificate (DER).
std::string digital(std::string_view bytes);
// A fresh pairing code: 12 characters of ligacaoAlfabeto, each equally likely.
Resultado<std::string> novoCodigo();
inline constexpr std::string_view ligacaoAlfabeto = "ACDEFGHJKLMNPQRTUVWXY34679";
// The 32-byte pairing key: Argon2id of the code, salted with the certificate's fingerprint.
Resultado<std::string> chaveLigacao(std::string_view codigo, std::string_view contexto);
// HMAC-SHA256 under the pairing key of rotulo ‖ primeiro ‖ "|" ‖ segundo ‖ "|" ‖ terceiro, in hex.
std::string provaLigacao(std::string_view chave, std::string_view rotulo, std::string_view primeiro,
                         std::string_view segundo, std::string_view terceiro);
// Exactly 64 lowercase hexadecimal characters: a key, nonce or proof as the pairing writes them.
bool hex64(std::string_view s);
// Keys, proofs, hashes and sealed tokens compared in constant time; an empty text matches nothing.
bool mesmoSegredo(std::string_view a, std::string_view b);
