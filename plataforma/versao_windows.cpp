/*
 * Builds the Windows version text from registry values: product name, display version and build
 * number. Missing values come back empty, and a key that cannot be opened gives plain "Windows".
 */
#include "plataforma/versao.hpp"

#include <windows.h>

#include <charconv>

#include "base/mingw/utf16.hpp"
#include "base/texto.hpp"

namespace {
// A text value of the key; empty when missing or of another type.
std::string valor(HKEY chave, const wchar_t* nome) {
  DWORD tipo = 0, tam = 0;
  if (::RegQueryValueExW(chave, nome, nullptr, &tipo, nullptr, &tam) != ERROR_SUCCESS || tipo != REG_SZ)
    return "";
  // The size is in bytes, and registry text may be stored without its terminator; the extra
  // character leaves room. If the value outgrows the buffer between the two calls, the second one
  // fails and the result is empty.
  std::wstring w(tam / sizeof(wchar_t) + 1, L'\0');
  tam = DWORD(w.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(chave, nome, nullptr, &tipo, reinterpret_cast<BYTE*>(w.data()), &tam) != ERROR_SUCCESS)
    return "";
  // Cuts to what was really read; the loop then drops any stored terminators.
  w.resize(tam / sizeof(wchar_t));
  while (!w.empty() && w.back() == L'\0') w.pop_back();
  return estreito(w);
}
}  // namespace

std::string versaoWindows() {
  HKEY chave = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                      KEY_READ, &chave) != ERROR_SUCCESS)
    return "Windows";
  std::string produto = valor(chave, L"ProductName");
  std::string exibida = valor(chave, L"DisplayVersion");
  std::string build = valor(chave, L"CurrentBuildNumber");
  ::RegCloseKey(chave);
  // Windows 11 still names itself "Windows 10" in the product name
  long long n = 0;
  auto [fim, ec] = std::from_chars(build.data(), build.data() + build.size(), n);
  // The build decides, since 22000 is the first of Windows 11. It counts only when the whole text
  // is a number, so an empty or mixed value leaves the product name alone.
  if (ec == std::errc() && fim == build.data() + build.size() && n >= 22000)
    if (size_t i = produto.find("Windows 10"); i != std::string::npos) produto.replace(i, 10, "Windows 11");
  std::string r = aparado(produto + " " + exibida);
  if (!build.empty()) r += " (" + build + ")";
  return r;
}
