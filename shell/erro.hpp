#pragma once
// The error value every module returns instead of throwing.
#include <expected>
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

  Erro() = default;
  Erro(std::string m) : msg(std::move(m)) {}
  Erro(TipoErro t, std::string m) : tipo(t), msg(std::move(m)) {}
  const std::string& texto() const { return msg; }
};

template <class T>
using Resultado = std::expected<T, Erro>;

// Shorthand for a failed result.
inline std::unexpected<Erro> falha(std::string msg) { return std::unexpected(Erro(std::move(msg))); }
inline std::unexpected<Erro> falha(TipoErro t, std::string msg) {
  return std::unexpected(Erro(t, std::move(msg)));
}
inline std::unexpected<Erro> falha(Erro e) { return std::unexpected(std::move(e)); }
