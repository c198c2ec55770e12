#pragma once
// Drive letters of a Windows test under Wine: a letter mapped to a Unix folder with a drive type
// through Wine's mount manager, as its configuration tool does. Windows' own way (a substituted
// drive) reaches no files under Wine, and could give no drive type but the folder's.
#include <windows.h>
#include <winioctl.h>
#include <ddk/mountmgr.h>

#include <cstring>
#include <string>

#include "base/mingw/utf16.hpp"
#include "tests/apoio/processo.hpp"

namespace apoio {

// Wine's own request to its mount manager; the layout is Wine's.
struct UnidadeWine {
  ULONG tamanho, tipo, sistemaDeArquivos;
  DWORD serie;
  ULONGLONG dispositivo;
  WCHAR letra;
  USHORT pontoDeMontagem, aparelho, rotulo;
};
constexpr DWORD definirUnidadeWine =
    CTL_CODE(MOUNTMGRCONTROLTYPE, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

// Maps the letter to the Unix folder with the type; no folder takes the letter away.
inline bool mapearUnidade(wchar_t letra, UINT tipo, const std::string& pastaUnix) {
  // the mount manager is a service of the prefix that starts beside the first program
  HANDLE m = INVALID_HANDLE_VALUE;
  esperar([&] {
    m = ::CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    return m != INVALID_HANDLE_VALUE;
  });
  if (m == INVALID_HANDLE_VALUE) return false;
  std::string pedido(sizeof(UnidadeWine) + pastaUnix.size() + 1, '\0');
  auto* u = reinterpret_cast<UnidadeWine*>(pedido.data());
  u->tamanho = ULONG(pedido.size());
  u->tipo = tipo;
  u->letra = letra;
  if (!pastaUnix.empty()) {
    u->pontoDeMontagem = sizeof(UnidadeWine);
    std::memcpy(pedido.data() + sizeof(UnidadeWine), pastaUnix.c_str(), pastaUnix.size() + 1);
  }
  DWORD n = 0;
  BOOL ok = ::DeviceIoControl(m, definirUnidadeWine, pedido.data(), DWORD(pedido.size()), nullptr, 0, &n, nullptr);
  ::CloseHandle(m);
  return ok;
}

// The Unix path of a Windows path, as Wine's kernel32 tells it; "" outside Wine.
inline std::string caminhoUnix(const std::string& windows) {
  using Funcao = char*(__cdecl*)(const wchar_t*);
  // through a function type of no arguments, which any other may be cast to and from
  auto f = reinterpret_cast<Funcao>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!f) return "";
  char* u = f(largo(windows).c_str());
  if (!u) return "";
  std::string r = u;
  ::HeapFree(::GetProcessHeap(), 0, u);
  return r;
}

}  // namespace apoio
