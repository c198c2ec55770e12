#include "plataforma/sistema.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
    std::string v = linha.substr(18);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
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
  if (r.starts_with('/') && fs::is_directory(r, ec)) return r;
  return pastaBaseSistema();
}

std::string pastaDocsTavik() { return (fs::path(pastaDocumentos()) / "Tavik").string(); }
