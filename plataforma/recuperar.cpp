/*
 * Turns exceptions that escape a background task or a request handler into a log entry and a filed
 * report. Both wrappers catch everything, take the text from textoDaExcecao while the exception is
 * still being handled, and hand it to registrarPanico; the task wrapper then carries on, while the
 * route wrapper answers 500.
 */
#include "plataforma/recuperar.hpp"

#include <cxxabi.h>

#include <exception>
#include <memory>

#include "base/log.hpp"
#include "plataforma/relatorios.hpp"

void registrarPanico(const std::string& onde, const std::string& area, const std::string& valor) {
  logar("pânico em {}: {}\n{}", onde, valor, pilhaCompleta());
  relatar(std::string(relTipoPrograma), area, valor, pilhaCurta(), "");
}

std::string textoDaExcecao() {
  try {
    // Rethrows the exception being handled so that its type can be matched here; with none in
    // flight, a bare throw ends the program.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // not a std::exception: its type is all there is to say
    const std::type_info* t = abi::__cxa_current_exception_type();
    if (!t) return "exceção desconhecida";
    int st = 0;
    // The demangled name comes from malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> d(
        abi::__cxa_demangle(t->name(), nullptr, nullptr, &st), &std::free);
    return std::string("exceção ") + (st == 0 && d ? d.get() : t->name());
  }
}

void recuperarTarefa(const std::string& area, const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    registrarPanico(area, area, textoDaExcecao());
  }
}

Manipulador recuperar(Manipulador proximo) {
  return [proximo = std::move(proximo)](Pedido& p, Resposta& r) {
    try {
      proximo(p, r);
    } catch (...) {
      registrarPanico(p.caminho(), "rota " + areaDaRota(p.caminho()), textoDaExcecao());
      // nothing has reached the socket yet: the half-built answer is replaced whole
      r.headers.clear();
      r.set_header("X-Content-Type-Options", "nosniff");
      textoResp(r, 500, "erro interno do Tavik");
    }
  };
}
