/*
 * Picks the clipboard tool that fits the session, then feeds it a one-line URI list on standard
 * input, turning a failure of the tool into a log line and one general message.
 */
#include "plataforma/area_transferencia.hpp"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/log.hpp"
#include "base/texto.hpp"
#include "plataforma/processo.hpp"

namespace {
bool temVariavel(const char* nome) {
  const char* v = std::getenv(nome);
  return v && *v;
}
}  // namespace

Resultado<void> copiarArquivo(const std::string& caminho) {
  std::vector<std::string> ferramenta;
  // Wayland is asked first because such a session often sets DISPLAY as well, for X11 programs.
  if (temVariavel("WAYLAND_DISPLAY") && !acharNoPath("wl-copy").empty())
    ferramenta = {"wl-copy", "--type", "text/uri-list"};
  else if (temVariavel("DISPLAY") && !acharNoPath("xclip").empty())
    ferramenta = {"xclip", "-selection", "clipboard", "-t", "text/uri-list"};
  if (ferramenta.empty()) return falha("não consegui copiar");
  std::error_code ec;
  // A file URI needs an absolute path; "/a/./b/../c" becomes "/a/c" without touching the disk.
  std::string absoluto = std::filesystem::absolute(caminho, ec).lexically_normal().string();
  // RFC 2483: one URI a line, each line ended by CR LF
  std::string lista = "file://" + codificarURL(absoluto, "/") + "\r\n";
  if (auto r = executarComEntrada(ferramenta, lista); !r) {
    logar("área de transferência: {}: {}", ferramenta[0], r.error().msg);
    return falha("não consegui copiar");
  }
  return {};
}
