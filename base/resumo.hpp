#pragma once
// Digests as text.
#include <string>
#include <cstddef>
#include <string_view>

// Bytes as lowercase hexadecimal digits.
std::string hexMinusculo(std::string_view bytes);
std::string hexMinusculo(const unsigned char* bytes, size_t n);

// SHA-256 as 64 lowercase hexadecimal digits.
std::string hexSHA256(std::string_view dados);

// HMAC-SHA256 as 64 lowercase hexadecimal digits; empty only when the library fails.
std::string hexHMACSHA256(std::string_view chave, std::string_view dados);
