#pragma once
// Small pieces of the signing package: its error texts, digest names and PDF text forms.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/erro.hpp"

namespace sign {

// "<step>: <cause>", the cause kept attached so that callers can still recognise it.
Erro envolver(std::string passo, Erro causa);
inline std::unexpected<Erro> falhaEnvolvida(std::string passo, Erro causa) {
  return std::unexpected(envolver(std::move(passo), std::move(causa)));
}

enum class Resumo { nenhum, MD5, SHA1, SHA256, SHA384, SHA512, RIPEMD160 };

// The algorithm as OpenSSL names it ("SHA256"); empty for none.
const char* nomeResumo(Resumo r);
// Whether this machine's OpenSSL computes it.
bool resumoDisponivel(Resumo r);
// Size in bytes of the digest (0 for none).
size_t tamanhoResumo(Resumo r);
// The ASN.1 identifier of the digest (dotted), empty when it has none.
std::string_view oidResumo(Resumo r);
// The digest of the pieces, in order.
std::string calcularResumo(Resumo r, std::initializer_list<std::string_view> pedacos);

// A point in time with the zone it was read in.
struct Momento {
  std::chrono::sys_seconds instante;
  std::chrono::minutes fuso{0};  // offset from UTC, east positive
};
// The time in this computer's zone.
Momento momentoLocal(std::chrono::sys_seconds t);

// A text as a PDF string object: literal when all ASCII, else UTF-16BE hexadecimal with FE FF.
std::string pdfString(std::string_view texto);
// A time as a PDF date string: (D:YYYYMMDDHHmmSS+hh'mm').
std::string pdfDateTime(const Momento& m);

}  // namespace sign
