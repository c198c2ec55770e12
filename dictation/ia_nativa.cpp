#include "dictation/ia_nativa.hpp"

#include <cstdlib>
#include <string_view>

#include "base/config.hpp"
#include "base/log.hpp"
#include "data/ganchos_dados.hpp"
#include "dictation/ia_nativa_sistema.hpp"

std::string iaArquivoORT() { return envOu("TAVIK_ORT", pastaPrograma() + "/" + std::string(ort::arquivoPadrao())); }

// the compiler's own probe asks the processor and whether the system saves the wide registers
RecursosCpu recursosCpu() {
  __builtin_cpu_init();
  return {__builtin_cpu_supports("avx") != 0, __builtin_cpu_supports("avx2") != 0,
          __builtin_cpu_supports("fma") != 0, __builtin_cpu_supports("avx512f") != 0};
}

namespace {
Resultado<OrtAPI> abrirUmaVez() {
  const char* desligada = std::getenv("TAVIK_IA_NATIVA");
  if (desligada && std::string_view(desligada) == "0") return falha("desligada (TAVIK_IA_NATIVA=0)");
  auto api = ortAbrir(iaArquivoORT());
  if (!api) {
    logar("IA nativa indisponível: {}", api.error().msg);
    if (gancho::relatar) gancho::relatar("ia", "motor nativo", "IA nativa indisponível: " + api.error().msg, "", "");
    return api;
  }
  logar("IA nativa: ONNX Runtime {}", api->versao);
  return api;
}
}  // namespace

const Resultado<OrtAPI>& iaAPI() {
  // never destroyed: sessions made through it may still be released while the process exits
  static const auto* api = new Resultado<OrtAPI>(abrirUmaVez());
  return *api;
}
