#pragma once
// Starting with the system (the Run key on Windows, an XDG autostart entry elsewhere) and the
// firewall rule of the clinic network.
#include <string>
#include <vector>

#include "base/erro.hpp"

// The autostart entry of systems other than Windows: "$XDG_CONFIG_HOME/autostart/tavik.desktop"
// (or under ~/.config).
std::string arquivoInicio();
// Windows: the Run key's text value "Tavik" can be read. Elsewhere: the entry can be read.
bool inicioComWindows();
// On: the start of this executable is recorded (Windows: the value "Tavik", the executable's path
// in double quotes); off: removed (already off is success).
Resultado<void> definirInicioComWindows(bool ligar);

inline const std::string nomeRegraFirewall = "Tavik rede da clinica";
// The program and arguments that ask Windows, elevated, to replace the inbound rule that lets
// the executable's traffic in on private and domain networks: powershell starting cmd with the
// two netsh commands. Empty when the path cannot be written into that line safely.
std::vector<std::string> comandoFirewall(const std::string& executavel);
// Windows: runs comandoFirewall for this executable, hidden; not examined. Elsewhere there is no
// such rule: logged, nothing done.
void liberarRede();
