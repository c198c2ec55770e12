#include "dictation/ort_api.hpp"

#include <dlfcn.h>

#include <cstring>

namespace {
// Texts the library hands us are read up to their NUL, never past this.
constexpr size_t textoMaximo = 4096;

std::string textoAteNul(const char* s) {
  if (!s) return {};
  return std::string(s, ::strnlen(s, textoMaximo));
}

std::string erroDoCarregador() {
  const char* e = ::dlerror();
  return e ? e : "dlerror sem texto";
}
}  // namespace

Resultado<void> OrtAPI::erroDe(OrtStatus* s) const {
  if (!s) return {};
  std::string msg = textoAteNul(entrada<2>()(s));
  entrada<93>()(s);
  return falha(std::move(msg));
}

Resultado<const OrtApiBase*> ortGetApiBase(const std::string& caminho) {
  // by full path only: a bare name would let the loader's search order pick someone else's file
  if (caminho.find('/') == std::string::npos) return falha("caminho do ONNX Runtime sem pasta: " + caminho);
  ::dlerror();
  // the library stays loaded until the process ends: its objects outlive any one feature
  void* h = ::dlopen(caminho.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return falha(erroDoCarregador());
  auto* base = reinterpret_cast<OrtGetApiBaseFn>(::dlsym(h, "OrtGetApiBase"));
  if (!base) return falha(erroDoCarregador());
  return base();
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
  std::memcpy(api.fn.data(), tabela, sizeof api.fn);
  return api;
}
