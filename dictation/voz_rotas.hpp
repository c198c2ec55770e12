#pragma once
// The dictation routes under "/voz/".
#include "base/http.hpp"

void vozRotas(Roteador& r);
