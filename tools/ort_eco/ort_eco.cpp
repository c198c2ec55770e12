// Runs the native AI's two model paths once through ONNX Runtime and writes what they gave, so
// that a test can set this system's results beside another system's (the Windows build under
// Wine beside Linux).
//   ort-eco BIBLIOTECA ia MODELO PESOS|- X SAIDA   the image block: SAIDA gets p, then l
//   ort-eco BIBLIOTECA voz PASTA                   the speech engine opened from its folder (its
//                                                  files by path): what it read, a JSON line
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

#include "base/arquivo.hpp"
#include "base/json.hpp"
#include "dictation/ia_sessao.hpp"
#include "dictation/ort_api.hpp"
#include "dictation/voz_nativo.hpp"

namespace {
int falhar(const std::string& msg) {
  std::fprintf(stderr, "ort-eco: %s\n", msg.c_str());
  return 1;
}

std::optional<std::string> ler(const std::string& caminho) {
  auto r = lerArquivo(caminho);
  if (!r) std::fprintf(stderr, "ort-eco: %s: %s\n", caminho.c_str(), r.error().msg.c_str());
  return r ? std::optional(*r) : std::nullopt;
}

int imagem(const OrtAPI& api, char** a) {
  auto modelo = ler(a[0]);
  auto x = ler(a[2]);
  std::optional<std::string> pesos;
  if (std::strcmp(a[1], "-") != 0) pesos = ler(a[1]);
  if (!modelo || !x || (std::strcmp(a[1], "-") != 0 && !pesos) || x->size() != iaBlocoBytes)
    return falhar(fmt::format("modelo, pesos ou bloco ilegível ({} bytes no bloco)", x ? x->size() : 0));
  std::vector<float> v(iaBlocoValores);
  std::memcpy(v.data(), x->data(), x->size());
  auto s = iaNovaSessao(api, *modelo, pesos ? std::optional<std::string_view>(*pesos) : std::nullopt, 1, true, true);
  if (!s) return falhar(s.error().msg);
  std::string saida(iaBlocoBytes + iaBlocoValores, '\0');
  auto r = (*s)->rodar(v, std::span(saida).first(iaBlocoBytes), std::span(saida).subspan(iaBlocoBytes));
  if (!r) return falhar(r.error().msg);
  if (auto w = escreverAtomico(a[3], saida); !w) return falhar(w.error().msg);
  return 0;
}

int voz(const OrtAPI& api, char** a) {
  auto m = vozNovoMotor(api, a[0], 1);
  if (!m) return falhar(m.error().msg);
  const VozMotorNat& v = **m;
  json j = {{"entradas", v.decIn}, {"saidas", v.decOut}, {"faixas", v.faixas}, {"cabecas", v.cabecas},
            {"dimC", v.dimC}, {"prompt", v.prompt}, {"fim", v.esp.fim}, {"semFala", v.esp.semFala}};
  std::printf("%s\n", j.dump().c_str());
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return falhar("uso: ort-eco BIBLIOTECA ia|voz ...");
  auto api = ortAbrir(argv[1]);
  if (!api) return falhar(api.error().msg);
  std::string modo = argv[2];
  if (modo == "ia" && argc == 7) return imagem(*api, argv + 3);
  if (modo == "voz" && argc == 4) return voz(*api, argv + 3);
  return falhar("uso: ort-eco BIBLIOTECA ia|voz ...");
}
