// The tests' message box: recorded, never shown.
#include "plataforma/avisar.hpp"
#include "tests/windows/janela/avisos.hpp"

std::vector<std::string>& avisos() {
  static std::vector<std::string> v;
  return v;
}

void avisar(const std::string& texto, const std::string&) { avisos().push_back(texto); }

bool temTela() { return true; }
