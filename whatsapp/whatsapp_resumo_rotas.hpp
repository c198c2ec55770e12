#pragma once
// The routes of the next-day digest: "/whatsapp/resumos" (the page's queue of digests) and
// "/whatsapp/texto" (one digest sent at once).
#include <string>

#include "base/http.hpp"

void resumoRotas(Roteador& r, const std::string& pasta);
