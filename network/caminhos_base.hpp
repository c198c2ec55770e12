#pragma once
// The paths that belong to the clinic's base: a station sends exactly these to its base, the
// base serves stations only these, and a reception login without the data is refused them.
#include <string_view>

// The URL path without its query, as received: exact and case-sensitive, never cleaned.
bool eDaBase(std::string_view caminho);

// The referral routes that call the vendor's service as the station's own user: the base's gate
// hands them the station's login token.
bool rotaComTokenDaEstacao(std::string_view caminho);
