#pragma once
// Base64 as the cloud formats write it: the standard alphabet with padding, and the URL-safe
// alphabet without padding for ids.
#include <optional>
#include <string>
#include <string_view>

std::string base64Codificar(std::string_view bytes);
std::string base64URLCodificar(std::string_view bytes);
// Strict standard Base64 with padding; nothing for any other text.
std::optional<std::string> base64Decodificar(std::string_view texto);
// Strict URL-safe Base64 without padding; nothing for any other text (padding included).
std::optional<std::string> base64URLDecodificar(std::string_view texto);
