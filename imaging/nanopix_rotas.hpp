#pragma once
// "/nanopix/": whether NanoPix's data was found, its folder, its images and one image's file.
#include "base/http.hpp"
#include "base/json.hpp"
#include "imaging/nanopix_imagem.hpp"

void nanopixRotas(Roteador& r);

// A patient record as the routes send it.
ojson pacJson(const npPac& p);
