// The stack as Windows gives it: return addresses named by their module and offset (the build's
// debug information is DWARF, which the system's symbol reader does not know); an address maps
// to a line with addr2line on the same build. The caller's stack, also in a handler.
#include "plataforma/pilha.hpp"

#include <windows.h>

#include <fmt/format.h>

#include <vector>

#include "base/mingw/utf16.hpp"

namespace {
std::vector<std::string> quadros() {
  void* pcs[64];
  // this function and its caller in this file are not the report's
  USHORT n = ::RtlCaptureStackBackTrace(2, 64, pcs, nullptr);
  std::vector<std::string> r;
  for (USHORT i = 0; i < n; ++i) {
    HMODULE m = nullptr;
    std::string modulo = "?";
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCWSTR>(pcs[i]), &m)) {
      wchar_t nome[MAX_PATH];
      DWORD t = ::GetModuleFileNameW(m, nome, MAX_PATH);
      std::wstring_view v(nome, t);
      if (size_t barra = v.find_last_of(L"\\/"); barra != std::wstring_view::npos) v.remove_prefix(barra + 1);
      modulo = estreito(v);
    }
    auto desloc = reinterpret_cast<uintptr_t>(pcs[i]) - reinterpret_cast<uintptr_t>(m);
    r.push_back(fmt::format("{}+0x{:x}", modulo, desloc));
  }
  return r;
}
}  // namespace

std::string pilhaCompleta() {
  std::string r;
  for (const auto& q : quadros()) r += q + "\n";
  return r;
}

std::string pilhaCurta() {
  std::string r;
  int linhas = 0;
  for (const auto& q : quadros()) {
    if (linhas++ >= 40) break;
    if (!r.empty()) r += "\n";
    r += q;
  }
  return r;
}
