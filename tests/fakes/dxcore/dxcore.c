/* Windows' DXCore as a computer without graphics adapters answers: ONNX Runtime asks it for the
   adapters while it opens a session, and Wine has no such library. Tests under Wine put this file
   in the prefix's system folder. */
#include <windows.h>

__declspec(dllexport) HRESULT WINAPI DXCoreCreateAdapterFactory(REFIID riid, void** fabrica) {
  (void)riid;
  if (fabrica) *fabrica = NULL;
  return E_NOINTERFACE;
}
