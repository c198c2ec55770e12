#pragma once
// Recognising a received text that asks to stop the automatic messages; the vendor's service reads
// the answers to its shared number with the same rule.
#include <string_view>

// Whether a received text asks to stop the automatic messages.
bool waPedeSair(std::string_view texto);
