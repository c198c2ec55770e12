#pragma once
// The folders of this system: the user's known folders on Windows, the XDG folders elsewhere.
#include <string>
#include <vector>

// "Tavik" in "LOCALAPPDATA" when set; otherwise "dados" beside the program on Windows and
// "Tavik" in the user's XDG data folder elsewhere. Not created here.
std::string pastaBaseSistema();
// The user's configuration folder: the roaming application data on Windows, "XDG_CONFIG_HOME"
// (or ".config" in the home folder) elsewhere.
std::string pastaConfigUsuario();
// A folder of this user alone for short-lived files: the user's temporary folder on Windows,
// "XDG_RUNTIME_DIR" (else the base folder) elsewhere, where the shared /tmp would let users of
// one computer trip over each other's fixed names.
std::string pastaTemporariaUsuario();
// "Tavik" in the user's documents folder.
std::string pastaDocsTavik();
// The user's download folders, the browser's own first: the known Downloads folder on Windows;
// the desktop's (XDG user-dirs, translated on a Portuguese desktop) and "~/Downloads" when it
// differs elsewhere.
std::vector<std::string> pastasDownloadUsuario();
// The legacy folder "Orvane" beside the base folder becomes the base folder when that is
// missing; returns the folder to use.
std::string migrarNome(const std::string& base);
