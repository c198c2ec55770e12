/*
 * Joins the distribution's display name and the kernel release into one line, leaving out
 * whichever is unknown.
 */
#include "plataforma/versao.hpp"

#include <sys/utsname.h>

#include <fstream>

std::string versaoWindows() {
  std::string nome;
  // The second path is read only when the first gave no name.
  for (const char* arq : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream f(arq);
    std::string linha;
    while (std::getline(f, linha)) {
      if (!linha.starts_with("PRETTY_NAME=")) continue;
      // 12 is the length of "PRETTY_NAME="; a later line with the same key replaces an earlier
      // one.
      nome = linha.substr(12);
      if (nome.size() >= 2 && (nome.front() == '"' || nome.front() == '\'') && nome.back() == nome.front())
        nome = nome.substr(1, nome.size() - 2);
    }
    if (!nome.empty()) break;
  }
  utsname u{};
  std::string nucleo = ::uname(&u) == 0 ? u.release : "";
  if (nome.empty()) nome = "Linux";
  return nucleo.empty() ? nome : nome + " (" + nucleo + ")";
}
