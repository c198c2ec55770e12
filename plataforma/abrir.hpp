#pragma once
// Folders, files and links opened in the user's programs: Explorer and the shell's handlers on
// Windows, xdg-open elsewhere.
#include <string>

#include "base/erro.hpp"

// The folder in the file manager; not waited for, errors ignored.
void abrirPasta(const std::string& caminho);
// The file shown in its folder: selected by Explorer on Windows; elsewhere the folder that holds
// it (the file managers have no common way to select it).
void mostrarArquivo(const std::string& caminho);
// Only https, http and whatsapp links: the address never picks an arbitrary handler.
Resultado<void> conferirEndereco(const std::string& endereco);
// The link in its handler, once conferirEndereco lets it through.
Resultado<void> abrirURL(const std::string& endereco);
// A program of the desktop handles links of the scheme.
bool temProtocolo(const std::string& esquema);
// The WhatsApp program is installed: its handler of "whatsapp" links.
bool temWhatsAppApp();
