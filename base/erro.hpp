#pragma once
// The error value every module returns instead of throwing.
#include <any>
#include <expected>
#include <memory>
#include <string>
#include <utility>

enum class TipoErro {
  geral,
  naoExiste,   // a missing file or record: often a normal first start
  entrada,     // bad input from the caller
  certo,       // failed before a request was sent: safe to retry
  incerto,     // failed after a request was sent: the work may have been done
};

struct Erro {
  TipoErro tipo = TipoErro::geral;
  std::string msg;      // the sentence for the user, in Portuguese
  int status = 0;       // HTTP status when the error came from or goes to HTTP
  std::string motivo;
  std::string codigo;
  // The error this one wraps, kept for callers that test it; and the detail a module's own
  // class of error carries (read back with erroComo).
  std::shared_ptr<const Erro> causa;
  std::any detalhe;

  Erro() = default;
  Erro(std::string m) : msg(std::move(m)) {}
  Erro(TipoErro t, std::string m) : tipo(t), msg(std::move(m)) {}
  const std::string& texto() const { return msg; }
};

// The detail of type T of the first error in the chain (e, then its causes), or null.
template <class T>
const T* erroComo(const Erro& e) {
  for (const Erro* x = &e; x; x = x->causa.get())
    if (const T* d = std::any_cast<T>(&x->detalhe)) return d;
  return nullptr;
}

template <class T>
using Resultado = std::expected<T, Erro>;

// Shorthand for a failed result.
inline std::unexpected<Erro> falha(std::string msg) { return std::unexpected(Erro(std::move(msg))); }
inline std::unexpected<Erro> falha(TipoErro t, std::string msg) {
  return std::unexpected(Erro(t, std::move(msg)));
}
inline std::unexpected<Erro> falha(Erro e) { return std::unexpected(std::move(e)); }
