/*
 * Keeps the automatic start as a text value under the current user's Run key, and starts the
 * elevated firewall command. Each registry function opens the key for itself and closes it on
 * every path once opened, so no handle outlives a call. Errors are kept as status codes until the
 * key is closed, then turned into text.
 */
#include "plataforma/inicio.hpp"

#include <windows.h>

#include "base/config.hpp"
#include "base/mingw/utf16.hpp"
#include "plataforma/processo.hpp"

namespace {
const wchar_t* chaveRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* valorRun = L"Tavik";

Resultado<void> erroRegistro(const char* onde, LSTATUS s) {
  return falha(std::string(onde) + ": " + textoErroWindows(DWORD(s)));
}
}  // namespace

bool inicioComWindows() {
  HKEY chave = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, chaveRun, 0, KEY_READ, &chave) != ERROR_SUCCESS) return false;
  DWORD tipo = 0, tam = 0;
  // With no data buffer, this asks just for the type and size; the path stored there is not
  // compared with this executable.
  LSTATUS s = ::RegQueryValueExW(chave, valorRun, nullptr, &tipo, nullptr, &tam);
  ::RegCloseKey(chave);
  return s == ERROR_SUCCESS && tipo == REG_SZ;
}

Resultado<void> definirInicioComWindows(bool ligar) {
  HKEY chave = nullptr;
  // Opens the key, or creates it when it is missing.
  LSTATUS s = ::RegCreateKeyExW(HKEY_CURRENT_USER, chaveRun, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &chave,
                                nullptr);
  if (s != ERROR_SUCCESS) return erroRegistro("registro", s);
  if (ligar) {
    std::string exe = caminhoPrograma();
    if (exe.empty()) {
      ::RegCloseKey(chave);
      return falha("não encontrei o caminho do programa");
    }
    std::wstring v = L"\"" + largo(exe) + L"\"";
    // The size is in bytes and includes the final zero: C:\t.exe with its quotes is 10 characters,
    // so (10 + 1) * 2 = 22 bytes.
    s = ::RegSetValueExW(chave, valorRun, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                         DWORD((v.size() + 1) * sizeof(wchar_t)));
  } else {
    s = ::RegDeleteValueW(chave, valorRun);
    if (s == ERROR_FILE_NOT_FOUND) s = ERROR_SUCCESS;  // already off
  }
  ::RegCloseKey(chave);
  if (s != ERROR_SUCCESS) return erroRegistro("registro", s);
  return {};
}

void liberarRede() {
  auto argv = comandoFirewall(caminhoPrograma());
  // the outcome is the user's answer to the elevation prompt: not examined
  if (!argv.empty()) (void)iniciarDesligado(argv);
}
