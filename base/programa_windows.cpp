#include <windows.h>

#include "base/config.hpp"
#include "base/mingw/utf16.hpp"

std::string caminhoPrograma() {
  // a path may exceed MAX_PATH when the system allows long paths
  std::wstring w(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, w.data(), DWORD(w.size()));
  if (n == 0 || n >= w.size()) return "";
  w.resize(n);
  return estreito(w);
}

std::string pastaPrograma() {
  std::string exe = caminhoPrograma();
  size_t barra = exe.find_last_of("\\/");
  return barra == std::string::npos ? "." : exe.substr(0, barra);
}
