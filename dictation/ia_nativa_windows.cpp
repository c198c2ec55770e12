// Windows' side of the native AI: ONNX Runtime's DLL with the runtime libraries beside it, and the
// figures of memory, cores and priority through kernel32, looked up by name.
#include <windows.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/mingw/utf16.hpp"
#include "dictation/ia_nativa_sistema.hpp"
#include "dictation/ort_api.hpp"

namespace {
template <class F>
F doKernel32(const char* nome) {
  static HMODULE k = ::GetModuleHandleW(L"kernel32.dll");
  return k ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(k, nome))) : nullptr;
}

// The C++ runtime the library was built with; a copy beside it goes first.
constexpr const wchar_t* companheiras[] = {L"vcruntime140.dll", L"vcruntime140_1.dll", L"msvcp140.dll",
                                           L"msvcp140_1.dll"};
}  // namespace

std::string ort::texto(std::string_view utf8) {
  std::wstring w = largo(utf8);
  std::string bytes(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
  bytes.push_back('\0');  // with the string's own NUL, a wide NUL
  return bytes;
}

std::string_view ort::arquivoPadrao() { return "onnxruntime.dll"; }

Resultado<const OrtApiBase*> ortGetApiBase(const std::string& caminho) {
  std::wstring w = largo(caminho);
  std::replace(w.begin(), w.end(), L'/', L'\\');
  size_t barra = w.rfind(L'\\');
  // by full path only: a bare name would let the loader's search order pick someone else's file
  if (barra == std::wstring::npos) return falha("caminho do ONNX Runtime sem pasta: " + caminho);
  std::wstring pasta = w.substr(0, barra + 1);
  std::error_code ec;
  for (const wchar_t* nome : companheiras) {
    std::wstring c = pasta + nome;
    if (std::filesystem::is_regular_file(c, ec)) (void)::LoadLibraryExW(c.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  // its own dependencies are looked for in its folder first, not in the current one; it stays
  // loaded until the process ends, as its objects outlive any one feature
  HMODULE h = ::LoadLibraryExW(w.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!h) {
    DWORD codigo = ::GetLastError();
    std::string erro = textoErroWindows(codigo);
    // a missing or broken file is the loader's own text; only a module missing behind a file that
    // is there names a system library
    if (codigo != ERROR_MOD_NOT_FOUND || !std::filesystem::is_regular_file(w, ec)) return falha(erro);
    // which system library is missing: only looked for, never run (no code of a file that the
    // search order finds in some other folder runs here)
    for (const wchar_t* nome : {L"vcruntime140.dll", L"vcruntime140_1.dll", L"msvcp140.dll", L"msvcp140_1.dll",
                                L"dxcore.dll"}) {
      HMODULE m = ::LoadLibraryExW(nome, nullptr, LOAD_LIBRARY_AS_DATAFILE);
      if (!m)
        return falha(fmt::format("falta {} no Windows (instale o Tavik de novo, que ela vem junto): {}",
                                 estreito(nome), erro));
      ::FreeLibrary(m);
    }
    return falha(erro);
  }
  auto* base = reinterpret_cast<OrtGetApiBaseFn>(reinterpret_cast<void*>(::GetProcAddress(h, "OrtGetApiBase")));
  if (!base) return falha(textoErroWindows(::GetLastError()));
  return base();
}

MemoriaSistema memoriaSistema() {
  auto f = doKernel32<BOOL(WINAPI*)(MEMORYSTATUSEX*)>("GlobalMemoryStatusEx");
  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;  // 64
  if (!f || !f(&m)) return {};
  return {m.ullTotalPhys, m.ullAvailPhys};
}

MemoriaProcesso memoriaProcesso() {
  // PROCESS_MEMORY_COUNTERS, 72 bytes: its fields up to the page-file peak
  struct Contadores {
    DWORD cb;
    DWORD faltas;
    SIZE_T pico, atual, outros[6];
  } c{};
  static_assert(sizeof(Contadores) == 72);
  c.cb = sizeof c;
  auto f = doKernel32<BOOL(WINAPI*)(HANDLE, Contadores*, DWORD)>("K32GetProcessMemoryInfo");
  if (!f || !f(::GetCurrentProcess(), &c, c.cb)) return {};
  return {uint64_t(c.atual) >> 20, uint64_t(c.pico) >> 20};
}

int nucleosFisicos() {
  using Info = SYSTEM_LOGICAL_PROCESSOR_INFORMATION;
  auto f = doKernel32<BOOL(WINAPI*)(Info*, DWORD*)>("GetLogicalProcessorInformation");
  if (!f) return 0;
  DWORD bytes = 0;
  (void)f(nullptr, &bytes);
  if (bytes == 0) return 0;
  std::vector<Info> v(bytes / sizeof(Info) + 1);
  if (!f(v.data(), &bytes)) return 0;
  int n = 0;
  for (size_t i = 0; i < bytes / sizeof(Info); ++i) n += v[i].Relationship == RelationProcessorCore;
  return n;
}

std::function<void()> prioridadeBaixa() {
  auto f = doKernel32<BOOL(WINAPI*)(HANDLE, DWORD)>("SetPriorityClass");
  if (!f || !f(::GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS)) return [] {};
  return [f] { f(::GetCurrentProcess(), NORMAL_PRIORITY_CLASS); };
}
