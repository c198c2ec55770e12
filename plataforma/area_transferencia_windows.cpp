#include "plataforma/area_transferencia.hpp"

#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "base/mingw/utf16.hpp"

Resultado<void> copiarArquivo(const std::string& caminho) {
  // a list of one file: the path and its zero, then the zero that ends the list
  std::wstring lista = largo(caminho);
  lista.append(2, L'\0');
  size_t bytes = lista.size() * sizeof(wchar_t);
  HGLOBAL memoria = ::GlobalAlloc(GHND, sizeof(DROPFILES) + bytes);
  if (!memoria) return falha("sem memória");
  auto* cabeca = static_cast<DROPFILES*>(::GlobalLock(memoria));
  if (!cabeca) {
    ::GlobalFree(memoria);
    return falha("sem memória");
  }
  cabeca->pFiles = sizeof(DROPFILES);
  cabeca->pt = {0, 0};
  cabeca->fNC = FALSE;
  cabeca->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(cabeca) + sizeof(DROPFILES), lista.data(), bytes);
  ::GlobalUnlock(memoria);

  // another program may hold the clipboard for a moment
  bool aberta = false;
  for (int tentativa = 0; tentativa < 10 && !aberta; ++tentativa) {
    aberta = ::OpenClipboard(nullptr);
    if (!aberta) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!aberta) {
    ::GlobalFree(memoria);
    return falha("área de transferência ocupada");
  }
  if (!::EmptyClipboard() || !::SetClipboardData(CF_HDROP, memoria)) {
    ::GlobalFree(memoria);
    ::CloseClipboard();
    return falha("não consegui copiar");
  }
  // the clipboard owns the memory now
  ::CloseClipboard();
  return {};
}
