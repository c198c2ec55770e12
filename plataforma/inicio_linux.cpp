/*
 * Turns automatic start on by writing a desktop entry that points at the running executable, and
 * off by deleting it. The entry's presence is the whole state: inicioComWindows only tests that it
 * can be read, not what it holds.
 */
#include "plataforma/inicio.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/arquivo.hpp"
#include "plataforma/sistema.hpp"
#include "base/log.hpp"

namespace {
// Exec= of a desktop entry: the path quoted as one argument, then the quoting of the value.
Resultado<std::string> execDe(const std::string& exe) {
  // Two passes, in this order: the first escapes for the quoted argument and doubles "%", which
  // would start a field code; the second doubles every backslash for the value's own quoting. The
  // path /a$b becomes "/a\$b" and then "/a\\$b", quotes included.
  std::string q = "\"";
  for (char c : exe) {
    if (c == '\n' || c == '\r') return falha("caminho do programa impróprio para o início automático");
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    if (c == '%') q += '%';
    q += c;
  }
  q += '"';
  std::string v;
  for (char c : q) {
    if (c == '\\') v += '\\';
    v += c;
  }
  return v;
}
}  // namespace

std::string arquivoInicio() { return pastaConfigUsuario() + "/autostart/tavik.desktop"; }

bool inicioComWindows() { return ::access(arquivoInicio().c_str(), R_OK) == 0; }

Resultado<void> definirInicioComWindows(bool ligar) {
  std::string arq = arquivoInicio();
  if (!ligar) {
    // A file that is already gone counts as switched off.
    if (::unlink(arq.c_str()) != 0 && errno != ENOENT) return falha("remove " + arq + ": " + textoErrno(errno));
    return {};
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return falha("não encontrei o caminho do programa: " + ec.message());
  auto exec = execDe(exe.string());
  if (!exec) return std::unexpected(exec.error());
  return escreverAtomico(arq,
                         "[Desktop Entry]\n"
                         "Type=Application\n"
                         "Name=Tavik\n"
                         "Exec=" + *exec + "\n"
                         "Terminal=false\n"
                         "X-GNOME-Autostart-enabled=true\n");
}

void liberarRede() { logar("rede: regra de firewall não existe neste sistema; nada a fazer"); }
