/*
 * Turns exceptions that escape tasks and request handlers into a log entry and, when the hook
 * gancho::relatar is set, a report. Both wrappers catch everything and pass the exception's text
 * to registrarPanico, which adds the stack.
 */
#include "shell/recuperar.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <memory>

#include "shell/ganchos.hpp"
#include "shell/guarda.hpp"
#include "shell/log.hpp"

std::string pilhaCurta() {
  void* quadros[32];
  int n = ::backtrace(quadros, 32);
  // backtrace_symbols allocates one block for the array and its strings, so a single free releases
  // all; on null the loop below is skipped.
  std::unique_ptr<char*, decltype(&std::free)> nomes(::backtrace_symbols(quadros, n), &std::free);
  std::string r;
  for (int i = 1; i < n && nomes; ++i) {
    r += nomes.get()[i];
    r += '\n';
  }
  return r;
}

void registrarPanico(const std::string& area, const std::string& valor) {
  std::string pilha = pilhaCurta();
  logar("pânico em {}: {}\n{}", area, valor, pilha);
  if (gancho::relatar) gancho::relatar("panico", area, valor, pilha, "");
}

namespace {
std::string textoDaExcecao() {
  try {
    // Rethrows the exception being handled, so this may be called only inside a catch block;
    // elsewhere it would terminate the program.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "exceção desconhecida";
  }
}
}  // namespace

void recuperarTarefa(const std::string& area, const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    registrarPanico(area, textoDaExcecao());
  }
}

Manipulador recuperar(Manipulador proximo) {
  return [proximo = std::move(proximo)](Pedido& p, Resposta& r) {
    try {
      proximo(p, r);
    } catch (...) {
      registrarPanico(p.metodo() + " " + p.caminho(), textoDaExcecao());
      // Drops headers the handler set before it threw.
      r.headers.clear();
      r.set_header("X-Content-Type-Options", "nosniff");
      textoResp(r, 500, "erro interno do Tavik");
    }
  };
}
