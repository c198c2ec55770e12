#pragma once
// The relay of the vendor's notification API, POST "/notif/srv": a station only reads, and each
// role sees only the notice types meant for it.
#include <string_view>

#include "base/json.hpp"

class Roteador;

// Whether the call may be forwarded; deEstacao: the request came from a station.
bool notifPodeRepassar(std::string_view metodo, std::string_view caminho, bool deEstacao);
// Keeps in "itens" and "tipos" only the objects whose "t" the role may see on a station; removes
// "endpoint".
void notifFiltrarPapel(json& resposta, std::string_view papel);

void notifRotas(Roteador& r);
