#pragma once
// The proof of a link's key that a public page sends the service ("X-Tavik-Prova"): the unpadded
// base64url of SHA-256(label, id, "|", key bytes). The service keeps only its digest.
#include <string>
#include <string_view>

// The lowercase hex SHA-256 of the proof: what the service is given when the link is registered.
std::string provaResumo(std::string_view rotulo, std::string_view id, std::string_view chave);
