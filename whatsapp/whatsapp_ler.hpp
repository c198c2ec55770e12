#pragma once
// Reading the clinic's records in the WhatsApp module: never throws; a record that does not decode
// is nothing and its reader skips it.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

// The record as a JSON object; nothing when it is not one.
std::optional<json> waLerReg(std::string_view bytes);
// The text of a member found in any letter case; empty when missing or not text.
std::string waTxt(const json& r, std::string_view chave);
