#pragma once
// A file's modification time in nanoseconds since 1970 as its file system keeps it, read apart
// from the program's file calls: lstat's on Linux; on Windows, whose stat keeps whole seconds, the
// file's attributes, in steps of 100 ns. -1 when the file cannot be read.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "base/mingw/utf16.hpp"
#endif

namespace apoio {

#ifdef _WIN32
// the finest step of a modification time the system keeps
inline constexpr int64_t passoModificadoNs = 100;

inline int64_t modificadoNsDe(const std::string& caminho) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!::GetFileAttributesExW(largo(caminho).c_str(), GetFileExInfoStandard, &d)) return -1;
  // 100 ns steps since 1601
  int64_t passos = int64_t((uint64_t(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime);
  return (passos - 116444736000000000) * 100;
}
#else
inline constexpr int64_t passoModificadoNs = 1;

inline int64_t modificadoNsDe(const std::string& caminho) {
  struct stat st {};
  if (::lstat(caminho.c_str(), &st) != 0) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}
#endif

}  // namespace apoio
