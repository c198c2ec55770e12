// The web application's files as compiled into the program by the generated assembler file
// (tools/embutir/embutir.cmake): an index of names and byte ranges.
#include <cstddef>

#include "shell/app_web.hpp"

namespace {
struct Entrada {
  const char* nome;
  size_t tamNome;
  const char* dados;
  size_t tamanho;
};
}  // namespace

extern "C" const Entrada tavik_app_indice[];
extern "C" const size_t tavik_app_total;

const ArvoreApp& arvoreEmbutida() {
  static const ArvoreApp arvore = [] {
    ArvoreApp a;
    for (size_t i = 0; i < tavik_app_total; ++i) {
      const Entrada& e = tavik_app_indice[i];
      a.adicionar(std::string(e.nome, e.tamNome), std::string_view(e.dados, e.tamanho));
    }
    return a;
  }();
  return arvore;
}
