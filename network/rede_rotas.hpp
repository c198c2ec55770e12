#pragma once
// The clinic-network routes the page reads. This computer is in no clinic network yet, so
// "/rede/estado" tells the page so: no role, the computer's name and whether sync is on.
#include "base/http.hpp"

void redeRotas(Roteador& r);
