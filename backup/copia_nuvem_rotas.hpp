#pragma once
// The cloud backup's local routes.
#include "base/http.hpp"

void copiaNuvemRotas(Roteador& r);
