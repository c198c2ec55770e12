// Fixing the byte range once no byte of the update moves any more.
#include <fmt/format.h>

#include "pades/sign/contexto.hpp"

namespace sign {

namespace {
constexpr std::string_view placeholderByteRange = "/ByteRange[0 ********** ********** **********]";
}

Resultado<void> SignContext::updateByteRange() {
  // searched from this pass's dictionary on: the input may hold the same texts
  std::string zeros(SignatureMaxLength, '0');
  size_t p = OutputBuffer.find(zeros, inicioDicionario);
  if (p == std::string::npos) return falha("failed to find contents placeholder");
  int64_t depois = int64_t(p) + SignatureMaxLength + 1;
  ByteRangeValues = {0, int64_t(p) - 1, depois, int64_t(OutputBuffer.size()) - depois};
  std::string texto = fmt::format("/ByteRange [{} {} {} {}]", ByteRangeValues[0], ByteRangeValues[1],
                                  ByteRangeValues[2], ByteRangeValues[3]);
  if (texto.size() > placeholderByteRange.size()) return falha("byte range does not fit");
  texto.resize(placeholderByteRange.size(), ' ');
  size_t b = OutputBuffer.find(placeholderByteRange, inicioDicionario);
  if (b == std::string::npos || b > p) return falha("failed to find ByteRange placeholder");
  OutputBuffer.replace(b, texto.size(), texto);
  return {};
}

}  // namespace sign
