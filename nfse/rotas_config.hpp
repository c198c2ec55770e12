#pragma once
// The page's NFS-e setup: "/nfse/config", "/nfse/certificado" (an A1 file),
// "/nfse/certificados-windows" and "/nfse/certificado-windows" (a device certificate).
#include "base/http.hpp"

void nfseRotasConfig(Roteador& r);
