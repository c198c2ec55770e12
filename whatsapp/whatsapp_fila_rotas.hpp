#pragma once
// The route "/whatsapp/fila" through which the page posts the automatic queue.
#include <string>

#include "base/http.hpp"

// Registers "/whatsapp/fila" and keeps the folder for the referral notices.
void whatsappRotasFila(Roteador& r, const std::string& pasta);
