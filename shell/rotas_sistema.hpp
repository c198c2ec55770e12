#pragma once
#include "base/http.hpp"

// "/abrir-backups"
void abrirBackupsRota(Roteador& r);
// "/sistema/sessao", "/sistema/sair", "/sistema/inicio"
void sistemaRotas(Roteador& r);
