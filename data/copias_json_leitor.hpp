#pragma once
// The backup file checker's reader: decides, while the bytes stream by, whether they form exactly
// one JSON value (RFC 8259; the bytes of strings are not checked as UTF-8; at most
// profundidadeMaxima arrays and objects nested). It keeps nothing of what it reads, so a backup of
// any size is checked in constant memory, and it reads no further than the first fault. Needs
// only the standard library, so the fuzzer builds it alone.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "data/json_exato.hpp"

// Every syntax fault and every early end of the document.
inline constexpr std::string_view jsonEstragado = "JSON incompleto ou estragado";
// The stream stopped before its end (a cut connection, a receiver that refused a piece).
inline constexpr std::string_view fimInesperado = "os dados acabaram antes do fim";


// Fed piece by piece, so the body of a request is checked as it arrives; between pieces the
// state is a few integers and one bit per open array or object.
class leitorJSON {
 public:
  // False as soon as the bytes seen can no longer be JSON; later pieces are then refused unread.
  bool ler(const char* dados, size_t n);
  // The stream ended here: true when it held one whole value.
  bool fim();
  bool estragado() const { return estado_ == Estado::erro; }

 private:
  enum class Estado : uint8_t {
    valor,         // a value must come
    valorOuFecha,  // right after "["
    chaveOuFecha,  // right after "{"
    chave,         // after a comma in an object
    doisPontos,    // after a member name
    depois,        // after a value: a comma, a closing bracket, or only blanks at the top
    texto,         // inside a string
    escape,        // after a backslash
    hex,           // inside the four digits of \u
    menos,         // after the minus sign of a number
    zero,          // after a leading zero
    inteiro,       // in the digits of the integer part
    ponto,         // after the decimal point
    fracao,        // in the digits of the fraction
    expoente,      // after the exponent letter
    sinal,         // after the exponent's sign
    expDigitos,    // in the digits of the exponent
    palavra,       // inside true, false or null
    erro,
  };
  bool objetoAberto() const {
    return (pilha_[size_t(profundidade_ - 1) / 64] >> ((profundidade_ - 1) % 64)) & 1;
  }

  Estado estado_ = Estado::valor;
  bool nome_ = false;            // the string being read is a member name
  uint8_t hexFaltam_ = 0;
  const char* resto_ = nullptr;  // what is left of the literal
  int profundidade_ = 0;
  std::array<uint64_t, (profundidadeMaxima + 63) / 64> pilha_{};  // 1: object, 0: array
};
