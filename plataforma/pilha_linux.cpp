#include "plataforma/pilha.hpp"

#include "plataforma/pilha_lancamento.hpp"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

namespace pilha_interna {
struct Quadro {
  std::string funcao;  // demangled, with its parameter list
  std::string local;   // "file:line", or the object file when there is no debug information
};

std::string desembaralhar(const char* nome) {
  if (!nome) return "";
  int st = 0;
  std::unique_ptr<char, decltype(&std::free)> d(abi::__cxa_demangle(nome, nullptr, nullptr, &st),
                                                 &std::free);
  std::string r = st == 0 && d ? d.get() : nome;
  // the compiler's copies of a function ("[clone .cold]") are the same function to a reader
  for (size_t i; (i = r.find(" [clone ")) != std::string::npos;) {
    size_t f = r.find(']', i);
    r.erase(i, f == std::string::npos ? std::string::npos : f - i + 1);
  }
  return r;
}

backtrace_state* estado() {
  static backtrace_state* e = backtrace_create_state(nullptr, 1, nullptr, nullptr);
  return e;
}

struct Coleta {
  std::vector<Quadro>* quadros;
  size_t inicio;
};

// The symbol table's name: the full signature where the debug information has a bare name.
std::string simbolo(uintptr_t pc) {
  std::string nome;
  backtrace_syminfo(
      estado(), pc,
      [](void* u, uintptr_t, const char* s, uintptr_t, uintptr_t) {
        if (s) *static_cast<std::string*>(u) = desembaralhar(s);
      },
      [](void*, const char*, int) {}, &nome);
  if (nome.empty()) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(pc), &info)) nome = desembaralhar(info.dli_sname);
  }
  return nome;
}

void simbolizar(uintptr_t pc, std::vector<Quadro>& quadros) {
  // a return address points after the call; the call's own line is one byte back
  uintptr_t chamada = pc - 1;
  Coleta c{&quadros, quadros.size()};
  backtrace_pcinfo(
      estado(), chamada,
      [](void* u, uintptr_t, const char* arq, int linha, const char* fn) {
        auto* c = static_cast<Coleta*>(u);
        if (!arq && !fn) return 0;
        c->quadros->push_back({desembaralhar(fn), arq ? std::string(arq) + ":" + std::to_string(linha) : ""});
        return 0;
      },
      [](void*, const char*, int) {}, &c);
  std::string nome = simbolo(chamada);
  if (quadros.size() > c.inicio) {
    // inlined frames come first; the last one is the function the code belongs to
    if (!nome.empty()) quadros.back().funcao = nome;
    return;
  }
  if (nome.empty()) return;  // neither a name nor a line: nothing worth a report line
  Dl_info info{};
  std::string objeto = ::dladdr(reinterpret_cast<void*>(chamada), &info) && info.dli_fname ? info.dli_fname : "";
  quadros.push_back({nome, objeto});
}

// Frames of the stack being handled (the throw site) or of the caller, without our own.
std::vector<Quadro> quadros() {
  void* pcs[maxQuadros];
  int n = 0;
  const std::type_info* atual = abi::__cxa_current_exception_type();
  if (atual && ultimo.n > 0 && ultimo.tipo == atual) {
    n = ultimo.n;
    std::copy_n(ultimo.pcs, n, pcs);
  } else {
    n = ::backtrace(pcs, maxQuadros);
  }
  std::vector<Quadro> r;
  for (int i = 0; i < n; ++i) simbolizar(reinterpret_cast<uintptr_t>(pcs[i]), r);
  size_t proprio = 0;
  while (proprio < r.size() && (r[proprio].funcao.find("pilha_interna::") != std::string::npos ||
                                r[proprio].funcao.starts_with("pilhaC") ||
                                r[proprio].funcao.starts_with("__cxa_throw") ||
                                // a sanitizer build wraps backtrace() itself
                                r[proprio].funcao.starts_with("__interceptor_")))
    ++proprio;
  r.erase(r.begin(), r.begin() + long(proprio));
  return r;
}

// "ns::f(int, char const*) const" becomes "ns::f(…) const": the last parenthesised group, when
// only qualifiers follow it, is the parameter list.
std::string semArgumentos(const std::string& f) {
  size_t fecha = f.rfind(')');
  if (fecha == std::string::npos ||
      f.find_first_not_of(" &constvlaiexpr", fecha + 1) != std::string::npos)
    return f;
  int prof = 0;
  for (size_t i = fecha + 1; i-- > 0;) {
    if (f[i] == ')') ++prof;
    else if (f[i] == '(' && --prof == 0) return f.substr(0, i) + "(…)" + f.substr(fecha + 1);
  }
  return f;
}
}  // namespace pilha_interna

std::string pilhaCompleta() {
  std::string r;
  for (const auto& q : pilha_interna::quadros()) {
    r += q.funcao + "\n";
    if (!q.local.empty()) r += "\t" + q.local + "\n";
  }
  return r;
}

std::string pilhaCurta() {
  std::string r;
  int linhas = 0;
  auto juntar = [&](const std::string& l) {
    if (linhas++ >= 40) return;
    if (!r.empty()) r += "\n";
    r += l;
  };
  for (const auto& q : pilha_interna::quadros()) {
    juntar(pilha_interna::semArgumentos(q.funcao));
    if (!q.local.empty()) juntar(q.local);
  }
  return r;
}
