#pragma once
// The routes under "/rede/" through which the page shows and changes this computer's place in the
// clinic network. The router is kept: "/rede/base" opens the base around it.
#include "base/http.hpp"

void redeRotas(Roteador& r);
