// Numbering and writing of the objects of the update.
#include <fmt/format.h>

#include <algorithm>

#include "base/texto.hpp"
#include "pades/sign/contexto.hpp"

namespace sign {

// One more than the highest object number the reader lists: with 20 as the highest it returns 21.
Resultado<uint32_t> SignContext::getLastObjectIDFromXref() {
  const auto& ns = PDFReader->numerosXref();
  if (ns.empty()) return falha("no xref entries found");
  return *std::max_element(ns.begin(), ns.end()) + 1;
}

// Numbers run on from lastXrefID by the count of new entries: with lastXrefID 21 the first object
// gets 22, the next 23. A failed lookup gives 0 here, so addObject loads lastXrefID itself
// beforehand and can report the error.
uint32_t SignContext::getNextObjectID() {
  if (lastXrefID == 0) {
    auto u = getLastObjectIDFromXref();
    if (!u) return 0;
    lastXrefID = *u;
  }
  return lastXrefID + uint32_t(newXrefEntries.size()) + 1;
}

Resultado<uint32_t> SignContext::addObject(std::string_view conteudo) {
  if (lastXrefID == 0) {
    auto u = getLastObjectIDFromXref();
    if (!u) return falhaEnvolvida("failed to get last object ID", u.error());
    lastXrefID = *u;
  }
  uint32_t id = getNextObjectID();
  // Pushed only after the number is taken, since the list's size feeds it. The +1 steps over the
  // newline that writeObject puts first.
  newXrefEntries.push_back({id, int64_t(OutputBuffer.size()) + 1, 0, false});
  if (auto w = writeObject(id, conteudo); !w) return falhaEnvolvida("failed to write object", w.error());
  return id;
}

// The object keeps its number, so its entry goes to a separate list and does not shift the
// numbering of new objects.
Resultado<void> SignContext::updateObject(uint32_t id, std::string_view conteudo) {
  updatedXrefEntries.push_back({id, int64_t(OutputBuffer.size()) + 1, 0, false});
  if (auto w = writeObject(id, conteudo); !w) return falhaEnvolvida("failed to write object", w.error());
  return {};
}

Resultado<void> SignContext::writeObject(uint32_t id, std::string_view conteudo) {
  // every object starts on a line of its own: its offset is that of its number's first digit
  OutputBuffer += fmt::format("\n{} 0 obj\n", id);
  OutputBuffer += aparar(conteudo);
  OutputBuffer += "\nendobj\n";
  return {};
}

}  // namespace sign
