#pragma once
// Folders, files and links opened in the user's programs through xdg-open.
#include <string>

#include "base/erro.hpp"

// The folder in the file manager; not waited for, errors ignored.
void abrirPasta(const std::string& caminho);
// The folder that holds the file (the file manager has no common way to select it).
void mostrarArquivo(const std::string& caminho);
// Only https, http and whatsapp links: the address never picks an arbitrary handler.
Resultado<void> abrirURL(const std::string& endereco);
// A program of the desktop handles links of the scheme.
bool temProtocolo(const std::string& esquema);
bool temWhatsAppApp();
