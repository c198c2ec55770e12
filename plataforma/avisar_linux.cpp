/*
 * Writes a warning to the log and standard error first, so it survives without a screen, then
 * blocks in the first dialog tool found until that exits.
 */
#include "plataforma/avisar.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"
#include "plataforma/processo.hpp"

bool temTela() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* s = std::getenv(v);
    // A variable that is set but empty counts as no screen.
    if (s && *s) return true;
  }
  return false;
}

void avisar(const std::string& texto, const std::string& titulo) {
  logar("aviso: {}", texto);
  std::fprintf(stderr, "%s: %s\n", titulo.c_str(), texto.c_str());
  if (!temTela()) return;
  if (!acharNoPath("zenity").empty()) {
    (void)executar({"zenity", "--warning", "--no-markup", "--title=" + titulo, "--text=" + texto});
  } else if (!acharNoPath("kdialog").empty()) {
    (void)executar({"kdialog", "--title", titulo, "--sorry", texto});
  }
}
