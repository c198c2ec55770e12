#include "base/computador.hpp"

#include <windows.h>
#include <shlobj.h>

#include "base/mingw/utf16.hpp"

std::string nomeDoComputador() {
  // the DNS host name, as gethostname gives it, in Unicode (the NetBIOS name is cut to 15 letters)
  wchar_t h[256] = {};
  DWORD n = DWORD(std::size(h));
  if (!::GetComputerNameExW(ComputerNameDnsHostname, h, &n)) return "";
  return estreito(std::wstring_view(h, n));
}

std::string pastaPessoal() {
  wchar_t* p = nullptr;
  std::string r;
  if (::SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DONT_VERIFY, nullptr, &p) == S_OK) r = estreito(p);
  ::CoTaskMemFree(p);
  return r;
}
