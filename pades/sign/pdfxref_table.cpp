// The cross-reference section of the update, in the same form as the document's last one.
#include <fmt/format.h>

#include "pades/sign/contexto.hpp"

namespace sign {

Resultado<void> SignContext::writeXref() {
  OutputBuffer += "\n";
  const std::string& tipo = PDFReader->secao().tipo;
  if (tipo == "table") {
    NewXrefStart = int64_t(OutputBuffer.size());
    return writeIncrXrefTable();
  }
  if (tipo == "stream") return writeXrefStream();
  return falha("unknown xref type: " + tipo);
}

Resultado<void> SignContext::writeIncrXrefTable() {
  auto entrada = [&](const xrefEntry& e) { OutputBuffer += fmt::format("{:010} 00000 n\r\n", e.Offset); };
  OutputBuffer += "xref\n";
  for (auto& e : updatedXrefEntries) {
    OutputBuffer += fmt::format("{} 1\n", e.ID);
    entrada(e);
  }
  OutputBuffer += fmt::format("{} {}\n", lastXrefID + 1, newXrefEntries.size());
  for (auto& e : newXrefEntries) entrada(e);
  return {};
}

}  // namespace sign
