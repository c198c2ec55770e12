#pragma once
// The page's data routes: "/dados/uso", "/dados", "/dados/mudar" and "/dados/mudancas".
#include "base/http.hpp"

void dadosRotas(Roteador& r);
