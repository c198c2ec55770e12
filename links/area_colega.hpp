#pragma once
// The colleague area: the page's shared area with referring colleagues lives in the vendor's
// colleague-area API; this program only relays a fixed set of its sub-paths with the account's
// token and tells the page whether an account is open.
#include <string_view>

#include "base/http.hpp"

// Whether a sub-path after "/encaminhar/area/" is one the relay passes on.
bool areaSubcaminhoAceito(std::string_view sub);

// "/encaminhar/area-estado" and the subtree "/encaminhar/area/".
void areaColegaRotas(Roteador& r);
