#pragma once
// UTF-8 (the program's text) to and from UTF-16 (the wide Windows calls). Only the Windows
// modules include it.
#include <windows.h>

#include <string>
#include <string_view>

inline std::wstring largo(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

inline std::string estreito(std::wstring_view w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The system's words for an error code, without the line break it ends with.
inline std::string textoErroWindows(DWORD codigo) {
  wchar_t* t = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, codigo, 0, reinterpret_cast<wchar_t*>(&t), 0, nullptr);
  std::string s = n ? estreito(std::wstring_view(t, n)) : "";
  if (t) ::LocalFree(t);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s.empty() ? "erro " + std::to_string(codigo) + " do Windows" : s;
}
