#pragma once
// The conversation routes of the clinic's own number: a typed message, the read mark, the received
// media, Meta's charges and the acknowledgement of the AI-charge alarm.
#include <string>

#include "base/http.hpp"

void whatsappRotasMidia(Roteador& r, const std::string& pasta);
