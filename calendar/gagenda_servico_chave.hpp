#pragma once
// A professional's service key: the 32 random bytes that the page makes when the vendor's service
// takes the calendar over. The service names a key by its key id and seals the calendar id and
// the Google address with it, so every computer can check it speaks of the same binding.
#include <optional>
#include <string>
#include <string_view>

#include "base/erro.hpp"

// The 32 key bytes of a standard Base64 text (blanks around it allowed); nothing otherwise.
std::optional<std::string> gaChaveDe(std::string_view texto);
// First 8 bytes of HMAC-SHA256 of the key-id label under the key, as 16 lower-case hex digits.
std::string gaKid(std::string_view chave);
// Opens a value the service sealed: Base64 of nonce (12) + ciphertext + tag (16), bound to the
// account, the professional and the field ("cal" or "email").
Resultado<std::string> gaAbrirSelo(std::string_view chave, std::string_view contaID, std::string_view prof,
                                   std::string_view campo, std::string_view selado);
// The vendor service's side of gaAbrirSelo: a fresh nonce each time; chave is the 32 key bytes.
std::string gaSelar(std::string_view chave, std::string_view contaID, std::string_view prof, std::string_view campo,
                    std::string_view texto);
