#pragma once
// The page's NFS-e routes: "/nfse/status", "/nfse/emitir", "/nfse/consultar", "/nfse/danfse",
// "/nfse/cancelar" and "/nfse/diagnostico" under the NFS-e lock, then the settings and the
// certificate's routes.
#include "base/http.hpp"

void nfseRotas(Roteador& r);
