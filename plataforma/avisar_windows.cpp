#include "plataforma/avisar.hpp"

#include <windows.h>

#include "base/mingw/utf16.hpp"

bool temTela() {
  // a service's window station is not shown: a box there would wait for a click nobody can give
  USEROBJECTFLAGS f{};
  HWINSTA ws = ::GetProcessWindowStation();
  return ws && ::GetUserObjectInformationW(ws, UOI_FLAGS, &f, sizeof f, nullptr) && (f.dwFlags & WSF_VISIBLE);
}

void avisar(const std::string& texto, const std::string& titulo) {
  if (!temTela()) return;
  ::MessageBoxW(nullptr, largo(texto).c_str(), largo(titulo).c_str(), MB_OK | MB_ICONWARNING);
}
