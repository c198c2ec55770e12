#pragma once
// Where the last throw of this thread came from. Kept free of includes: the file that defines
// __cxa_throw must not see any throw expression of a standard header.
namespace std {
class type_info;
}

namespace pilha_interna {
constexpr int maxQuadros = 64;
struct Lancamento {
  void* pcs[maxQuadros];
  int n = 0;
  const std::type_info* tipo = nullptr;
};
extern thread_local Lancamento ultimo;
}  // namespace pilha_interna
