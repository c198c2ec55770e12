#pragma once
// Secrets of the service: passwords kept only as Argon2id digests, bearer tokens kept only as
// their SHA-256, random ids.
#include <string>
#include <string_view>

#include "base/erro.hpp"

// The encoded Argon2id digest ("$argon2id$v=19$...") with a fresh salt.
Resultado<std::string> senhaResumo(std::string_view senha);
// Constant work whether or not there is a digest to check, so a missing user is not told apart.
bool senhaConfere(std::string_view senha, const std::string& resumo);

// The fixed four-character prefix of every token this service issues.
inline constexpr std::string_view prefixoToken = "tvk_";
// prefixoToken + 43 URL-safe Base64 characters of 32 random bytes.
std::string tokenNovo();
// What the store keeps of a token: 64 lowercase hex digits of its SHA-256.
std::string tokenResumo(std::string_view token);

// n random bytes in URL-safe Base64 without padding; 12 bytes make a 16-character id.
std::string idAleatorio(size_t bytes = 12);

// A protocol code a person reads out: six letters and digits without the look-alikes (0, O, 1, I).
std::string codigoCurto();

// The service's own secrets at rest (an app secret a clinic hands over): "v1:" + standard Base64 of
// a 12-byte nonce, the AES-256-GCM ciphertext and its 16-byte tag, additional data
// "tavik-nuvem-segredo-v1", under the 32-byte key of "segredos.chave" (0600) in the data folder,
// made on first use.
Resultado<std::string> selarNoServico(const std::string& pastaDados, std::string_view texto);
// The text selarNoServico sealed; fails when the key is missing or the seal does not open.
Resultado<std::string> abrirNoServico(const std::string& pastaDados, std::string_view selado);
