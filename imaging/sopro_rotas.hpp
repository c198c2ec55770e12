#pragma once
// "/sopro/": whether SOPRO Imaging's image folder was found, its folder, its images and one image's file.
#include "base/http.hpp"

void soproRotas(Roteador& r);
