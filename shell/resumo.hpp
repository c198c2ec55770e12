#pragma once
// Digests as text.
#include <string>
#include <string_view>

// SHA-256 as 64 lowercase hexadecimal digits.
std::string hexSHA256(std::string_view dados);
