#pragma once
// Starting with the system: an XDG autostart entry in place of the Run key.
#include <string>

#include "base/erro.hpp"

// "$XDG_CONFIG_HOME/autostart/tavik.desktop" (or under ~/.config).
std::string arquivoInicio();
// The entry exists and can be read.
bool inicioComWindows();
// On: writes the entry that starts this executable; off: removes it (already off is success).
Resultado<void> definirInicioComWindows(bool ligar);
// The Windows firewall rule has no counterpart here: logged, nothing done.
void liberarRede();
