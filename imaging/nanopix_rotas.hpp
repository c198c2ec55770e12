#pragma once
// "/nanopix/": whether NanoPix's data was found, its folder, its images and one image's file.
#include "base/http.hpp"

void nanopixRotas(Roteador& r);
