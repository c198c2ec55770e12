#include "plataforma/unidades.hpp"

#include <windows.h>

#include "base/mingw/utf16.hpp"

namespace {
// A medium is in the drive: its folder can be listed. An empty drive must not bring up the
// system's "insert a disk" box.
bool legivel(const std::wstring& raiz) {
  DWORD antes = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &antes);
  WIN32_FIND_DATAW d;
  HANDLE h = ::FindFirstFileW((raiz + L"*").c_str(), &d);
  DWORD e = ::GetLastError();
  ::SetThreadErrorMode(antes, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::FindClose(h);
    return true;
  }
  return e == ERROR_FILE_NOT_FOUND;  // an empty medium
}
}  // namespace

std::vector<std::string> unidadesRemoviveis() {
  std::vector<std::string> r;
  DWORD letras = ::GetLogicalDrives();
  // A: and B: are floppy drives even when the system calls them removable
  for (int i = 2; i < 26; ++i) {
    if (!(letras & (1u << i))) continue;
    std::wstring raiz = {wchar_t(L'A' + i), L':', L'\\'};
    if (::GetDriveTypeW(raiz.c_str()) == DRIVE_REMOVABLE && legivel(raiz)) r.push_back(estreito(raiz));
  }
  return r;
}
