/*
 * Encrypts short texts with the Windows data protection API under the current user's key, as
 * printable strings. Sealing writes the prefix followed by the encrypted bytes in base64; opening
 * checks the prefix, decodes and decrypts. An empty text maps to an empty string in both
 * directions, without a call to Windows.
 */
#include "plataforma/segredos.hpp"

#include <windows.h>
#include <dpapi.h>

#include "base/base64.hpp"
#include "base/mingw/utf16.hpp"

namespace {
constexpr std::string_view prefixo = "dpapi:";

// Owns the buffer the API allocates for its output. The bytes are wiped before they are freed,
// because after decryption they are the plain text.
struct Blob {
  DATA_BLOB b{};
  ~Blob() {
    if (b.pbData) {
      ::SecureZeroMemory(b.pbData, b.cbData);
      ::LocalFree(b.pbData);
    }
  }
};

// Borrows the bytes of s without copying, so s must outlive the API call that reads them.
DATA_BLOB de(std::string_view s) {
  return {DWORD(s.size()), reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}
}  // namespace

Resultado<std::string> guardarSegredo(const std::string& texto) {
  if (texto.empty()) return std::string();
  DATA_BLOB entrada = de(texto);
  Blob saida;
  if (!::CryptProtectData(&entrada, L"Tavik", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &saida.b))
    return falha("não consegui proteger o segredo: " + textoErroWindows(::GetLastError()));
  return std::string(prefixo) +
         base64Codificar(std::string_view(reinterpret_cast<char*>(saida.b.pbData), saida.b.cbData));
}

Resultado<std::string> abrirSegredo(const std::string& protegido) {
  if (protegido.empty()) return std::string();
  if (!protegido.starts_with(prefixo)) return falha("formato desconhecido");
  auto blob = base64Decodificar(std::string_view(protegido).substr(prefixo.size()));
  if (!blob || blob->empty()) return falha("segredo corrompido");
  DATA_BLOB entrada = de(*blob);
  Blob saida;
  if (!::CryptUnprotectData(&entrada, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &saida.b))
    return falha("o segredo não abre com a chave deste usuário: " + textoErroWindows(::GetLastError()));
  return std::string(reinterpret_cast<char*>(saida.b.pbData), saida.b.cbData);
}
