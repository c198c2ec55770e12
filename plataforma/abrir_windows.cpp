#include "plataforma/abrir.hpp"

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include "base/mingw/utf16.hpp"
#include "plataforma/processo.hpp"

namespace {
// ASSOCF_IS_PROTOCOL: the headers name it only for builds aimed at Windows 8 and later
constexpr ASSOCF ehProtocolo = ASSOCF(0x00001000);
}  // namespace

void abrirPasta(const std::string& caminho) { (void)iniciarDesligado({"explorer.exe", caminho}); }

void mostrarArquivo(const std::string& caminho) { (void)iniciarDesligado({"explorer.exe", "/select,", caminho}); }

Resultado<void> abrirURL(const std::string& endereco) {
  if (auto r = conferirEndereco(endereco); !r) return r;
  auto h = ::ShellExecuteW(nullptr, L"open", largo(endereco).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // a value above 32 is success
  if (reinterpret_cast<INT_PTR>(h) > 32) return {};
  return iniciarDesligado({"rundll32", "url.dll,FileProtocolHandler", endereco});
}

bool temProtocolo(const std::string& esquema) {
  if (esquema.empty()) return false;
  std::wstring w = largo(esquema);
  // only the length asked for: a handler is there when it has a name or a program
  for (ASSOCSTR o : {ASSOCSTR_FRIENDLYAPPNAME, ASSOCSTR_EXECUTABLE}) {
    DWORD n = 0;
    HRESULT h = ::AssocQueryStringW(ehProtocolo, o, w.c_str(), nullptr, nullptr, &n);
    if ((h == S_OK || h == S_FALSE) && n > 1) return true;
  }
  return false;
}

bool temWhatsAppApp() {
  HKEY chave = nullptr;
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, L"whatsapp\\shell\\open\\command", 0, KEY_READ, &chave) == ERROR_SUCCESS) {
    ::RegCloseKey(chave);
    return true;
  }
  return temProtocolo("whatsapp");
}
