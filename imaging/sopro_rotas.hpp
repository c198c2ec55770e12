#pragma once
// "/sopro/": whether SOPRO Imaging's image folder was found, its folder, its images and one image's file.
#include "base/http.hpp"
#include "base/json.hpp"
#include "imaging/sopro.hpp"

void soproRotas(Roteador& r);

// A patient record as the routes send it.
ojson pacJson(const soproPac& p);
