#pragma once
// The clinic's decisions on a colleague's WhatsApp opt-in and the invitation to opt in.
#include <string>

#include "base/json.hpp"

class Roteador;

// Decides the card's pending opt-in; false when there was none.
bool encAceiteDecidir(ojson& cartao, bool confirmar, const std::string& quem);
// "/encaminhar/aceite" and "/encaminhar/convite".
void encConviteRotas(Roteador& r);
