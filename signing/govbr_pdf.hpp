#pragma once
// The check of a PDF signed by the gov.br web signer: the last signature must cover the whole
// file (a short tail of white space or end markers at most), its value must be the /Contents
// of the signature's own dictionary, and it must verify and chain to the gov.br authorities
// built into the program.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"

struct assinaturaPDF {
  std::string Titular;  // the signer's common name up to its first ":"
  std::optional<std::chrono::system_clock::time_point> Quando;  // the signed signing-time, if any
};

// The DER certificates of the gov.br authorities: the root first, then the two intermediates.
// Empty until the release fills them: a build with an edition text then refuses every gov.br
// signature with the chain's message.
const std::vector<std::string_view>& govbrDerEmbutidos();

Resultado<assinaturaPDF> conferirAssinaturaPDF(std::string_view pdf);
