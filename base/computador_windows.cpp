#include "base/computador.hpp"

#include <windows.h>

#include "base/mingw/utf16.hpp"

std::string nomeDoComputador() {
  // the DNS host name, as gethostname gives it, in Unicode (the NetBIOS name is cut to 15 letters)
  wchar_t h[256] = {};
  DWORD n = DWORD(std::size(h));
  if (!::GetComputerNameExW(ComputerNameDnsHostname, h, &n)) return "";
  return estreito(std::wstring_view(h, n));
}
