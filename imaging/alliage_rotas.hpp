#pragma once
// "/alliage/": whether Intraoral Sensor's data was found, its folder, its images and one image's file.
#include "base/http.hpp"
#include "base/json.hpp"
#include "imaging/alliage.hpp"

void alliageRotas(Roteador& r);

// A patient record as the routes send it.
ojson pacJson(const alPac& p);
