#pragma once
// Files put on the desktop's clipboard, so that they can be pasted into another program.
#include <string>

#include "base/erro.hpp"

// The file as a "text/uri-list" through the desktop's clipboard tool (wl-copy on Wayland, xclip on
// X11); "não consegui copiar" when there is none or it failed.
Resultado<void> copiarArquivo(const std::string& caminho);
