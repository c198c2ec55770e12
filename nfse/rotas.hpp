#pragma once
// The page's NFS-e routes of issuing and looking up: "/nfse/status", "/nfse/emitir",
// "/nfse/consultar", "/nfse/danfse" and "/nfse/cancelar", each under the NFS-e lock.
#include "base/http.hpp"

void nfseRotas(Roteador& r);
