#pragma once
// Whether the own-number connection is offered to this account: the edition decides, and in the
// sold edition the vendor's per-account flag, cached for an hour per account token.
#include <chrono>

#include "whatsapp/whatsapp_config.hpp"

bool waLiberado(std::chrono::milliseconds tempo, const waConfig& c);
