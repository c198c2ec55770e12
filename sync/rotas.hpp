#pragma once
// The status page of "Mesmos dados em todos os computadores" and the routes under "/sinc/" that
// serve it: the status, turning sync on and off, the account's computers, the notices seen and a
// round now.
#include "base/http.hpp"
#include "base/json.hpp"

// The status page; takes sincTrava itself.
ojson scEstadoPagina();
// "ligada" of the open account's sync file, read without the lock or the tables.
bool scLigadaArquivo();
void sincronizarRotas(Roteador& r);
// The cached reply of the service's sync state, forgotten between tests.
void scServicoEsquecer();
