/*
 * Finds the user's folders from environment variables and the XDG user-dirs file, with fixed names
 * below the home folder as fallbacks. Nothing here creates a folder. Values that XDG wants
 * absolute are taken only when they begin with "/".
 */
#include "plataforma/sistema.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "base/config.hpp"

namespace fs = std::filesystem;

namespace {
std::string casa() {
  std::string h = envSempre("HOME");
  return h.empty() ? "." : h;
}

// The documents folder as the user's XDG settings name it.
std::string pastaDocumentos() {
  std::ifstream f(pastaConfigUsuario() + "/user-dirs.dirs");
  std::string linha;
  while (std::getline(f, linha)) {
    if (!linha.starts_with("XDG_DOCUMENTS_DIR=")) continue;
    // 18 is the length of "XDG_DOCUMENTS_DIR=".
    std::string v = linha.substr(18);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // The file writes paths relative to the home folder: "$HOME/Documentos" with the home
    // /home/ana becomes /home/ana/Documentos.
    if (v.starts_with("$HOME")) v = casa() + v.substr(5);
    if (!v.empty()) return v;
  }
  return casa() + "/Documents";
}
}  // namespace

std::string pastaBaseSistema() {
  std::string l = envSempre("LOCALAPPDATA");
  if (!l.empty()) return (fs::path(l) / "Tavik").string();
  std::string d = envSempre("XDG_DATA_HOME");
  // Covers both an unset and a relative value, since neither begins with "/".
  if (!d.starts_with('/')) d = casa() + "/.local/share";
  return (fs::path(d) / "Tavik").string();
}

std::string pastaConfigUsuario() {
  std::string cfg = envSempre("XDG_CONFIG_HOME");
  // the XDG rules ignore a relative value
  return cfg.starts_with('/') ? cfg : casa() + "/.config";
}

std::string pastaTemporariaUsuario() {
  std::string r = envSempre("XDG_RUNTIME_DIR");
  std::error_code ec;
  // The variable may name a folder that no longer exists, so it is checked before use.
  if (r.starts_with('/') && fs::is_directory(r, ec)) return r;
  return pastaBaseSistema();
}

std::string pastaDocsTavik() { return (fs::path(pastaDocumentos()) / "Tavik").string(); }

std::vector<std::string> pastasDownloadUsuario() {
  std::string casa = envSempre("HOME");
  std::vector<std::string> r;
  // the desktop's own name for it (translated on a Portuguese desktop)
  std::string cfg = envSempre("XDG_CONFIG_HOME", casa + "/.config");
  std::ifstream f(cfg + "/user-dirs.dirs");
  static const std::regex linha(R"re(^\s*XDG_DOWNLOAD_DIR\s*=\s*"(.*)"\s*$)re");
  for (std::string l; std::getline(f, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, linha)) continue;
    std::string d = m[1].str();
    if (d.starts_with("$HOME")) d = casa + d.substr(5);
    // An entry equal to the home folder is the XDG way of switching that folder off, so it is not
    // reported as a download folder.
    if (d.starts_with("/") && d != casa && d != casa + "/") r.push_back(d);
  }
  std::string padrao = casa + "/Downloads";
  // The list is never empty, and the default is not repeated when the desktop already names it.
  if (std::find(r.begin(), r.end(), padrao) == r.end()) r.push_back(padrao);
  return r;
}
