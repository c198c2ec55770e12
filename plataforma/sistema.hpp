#pragma once
// Folders of this system in place of the Windows known folders.
#include <string>

// "Tavik" in "LOCALAPPDATA" when set, else "Tavik" in the user's XDG data folder.
std::string pastaBaseSistema();
// The user's configuration folder: "XDG_CONFIG_HOME", or ".config" in the home folder.
std::string pastaConfigUsuario();
// A folder of this user alone for short-lived files ("XDG_RUNTIME_DIR", else the base folder):
// the shared /tmp would let users of one computer trip over each other's fixed names.
std::string pastaTemporariaUsuario();
// "Tavik" in the user's documents folder (XDG), or empty when unknown.
std::string pastaDocsTavik();
// The legacy folder "Orvane" beside the base folder becomes the base folder when that is
// missing; returns the folder to use.
std::string migrarNome(const std::string& base);
