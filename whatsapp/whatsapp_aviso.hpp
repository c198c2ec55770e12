#pragma once
// Opening one sealed notice of the vendor's relay with this computer's X25519 key.
#include <string>
#include <string_view>

#include "base/erro.hpp"

// The envelope: the sender's ephemeral public key (32 bytes), the AES-GCM nonce (12), then the
// ciphertext and its 16-byte tag. The AES-256 key is SHA-256 of the derivation label, the X25519
// shared secret, the ephemeral key and this computer's public key; the additional data is the
// second label. privada: the 32 raw bytes of this computer's private key.
Resultado<std::string> abrirAvisoWA(const std::string& privada, std::string_view envelope);
