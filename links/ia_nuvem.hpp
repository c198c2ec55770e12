#pragma once
// The cloud-AI relay "/ia/nuvem/...": one JSON object from the page to the vendor's AI endpoint,
// with the account token the page never holds.
#include <string>

#include "base/erro.hpp"

class Roteador;

void iaNuvemRotas(Roteador& r);

// The text of a failure that is not the service's refusal: the service's own words when it
// answered (a redirect or a server error without "motivo"), else the no-connection sentence.
std::string nuvemTextoFalha(const Erro& e);
