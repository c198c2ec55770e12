// Every throw of the process passes here first and notes its stack, so that a panic is reported
// with the place that threw rather than the place that caught.
#include "plataforma/pilha_lancamento.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

thread_local pilha_interna::Lancamento pilha_interna::ultimo;

extern "C" void __cxa_throw(void* obj, std::type_info* tipo, void(_GLIBCXX_CDTOR_CALLABI* dest)(void*)) {
  using Real = void (*)(void*, std::type_info*, void(_GLIBCXX_CDTOR_CALLABI*)(void*));
  static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  auto& u = pilha_interna::ultimo;
  u.n = ::backtrace(u.pcs, pilha_interna::maxQuadros);
  u.tipo = tipo;
  real(obj, tipo, dest);
  __builtin_unreachable();
}
