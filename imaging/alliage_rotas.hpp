#pragma once
// "/alliage/": whether Intraoral Sensor's data was found, its folder, its images and one image's file.
#include "base/http.hpp"

void alliageRotas(Roteador& r);
