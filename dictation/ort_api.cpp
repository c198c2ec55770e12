/*
 * Turns a loaded ONNX Runtime library into an OrtAPI value, and the library's error statuses into
 * a Resultado.
 */
#include "dictation/ort_api.hpp"

#include <cstring>

namespace {
// Texts the library hands us are read up to their NUL, never past this.
constexpr size_t textoMaximo = 4096;

std::string textoAteNul(const char* s) {
  if (!s) return {};
  return std::string(s, ::strnlen(s, textoMaximo));
}
}  // namespace

Resultado<void> OrtAPI::erroDe(OrtStatus* s) const {
  if (!s) return {};
  // The message is copied first, because its text belongs to the status released next.
  std::string msg = textoAteNul(entrada<2>()(s));
  entrada<93>()(s);
  return falha(std::move(msg));
}

Resultado<OrtAPI> ortAbrir(const std::string& caminho) {
  auto base = ortGetApiBase(caminho);
  if (!base) return std::unexpected(base.error());
  if (!*base) return falha("OrtGetApiBase sem resposta");
  OrtAPI api;
  api.versao = textoAteNul((*base)->GetVersionString());
  const OrtApi* tabela = (*base)->GetApi(ortVersaoAPI);
  if (!tabela)
    return falha("ONNX Runtime " + api.versao + " antigo demais (precisa da 1." +
                 std::to_string(ortVersaoAPI) + " ou mais nova)");
  // Copies 280 pointers, so calls no longer go through tabela; the functions themselves still live
  // in the loaded library.
  std::memcpy(api.fn.data(), tabela, sizeof api.fn);
  return api;
}
