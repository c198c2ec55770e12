#pragma once
// Files put on the clipboard, so that they can be pasted into another program.
#include <string>

#include "base/erro.hpp"

// One file on the clipboard. Windows: as a file list (CF_HDROP, as Explorer copies files);
// "área de transferência ocupada" when another program keeps the clipboard for about half a
// second. Elsewhere: a "text/uri-list" through the desktop's clipboard tool (wl-copy on Wayland,
// xclip on X11). "não consegui copiar" when the copy fails.
Resultado<void> copiarArquivo(const std::string& caminho);
