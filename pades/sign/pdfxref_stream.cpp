// A cross-reference stream for documents whose last section is one: zlib, W [1 4 1].
#include <fmt/format.h>
#include <zlib.h>

#include "base/resumo.hpp"
#include "pades/sign/contexto.hpp"

namespace sign {
namespace {

// One six-byte row: type 1, the offset with its high byte first, generation 0. Offset 74565
// (0x12345) gives 01 00 01 23 45 00.
void writeXrefStreamLine(std::string& s, int64_t offset) {
  uint32_t o = uint32_t(offset);
  s += char(1);
  s += char(o >> 24), s += char(o >> 16), s += char(o >> 8), s += char(o);
  s += char(0);
}

Resultado<std::string> encodeXrefStream(std::string_view dados) {
  // compressBound gives the worst case; compress2 then sets n to the size really used and the
  // resize drops the rest.
  uLongf n = compressBound(uLong(dados.size()));
  std::string r(n, '\0');
  if (compress2(reinterpret_cast<Bytef*>(r.data()), &n, reinterpret_cast<const Bytef*>(dados.data()),
                uLong(dados.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    return falha("zlib compression failed");
  r.resize(n);
  return r;
}

}  // namespace

Resultado<void> SignContext::writeXrefStream() {
  std::string linhas;
  // Rows carry no object number, so their order must match that of the ranges in /Index below:
  // updated objects first, then new ones.
  for (auto& e : updatedXrefEntries) writeXrefStreamLine(linhas, e.Offset);
  for (auto& e : newXrefEntries) writeXrefStreamLine(linhas, e.Offset);
  auto z = encodeXrefStream(linhas);
  if (!z) return falhaEnvolvida("failed to encode xref stream", z.error());
  const SecaoXref& secao = PDFReader->secao();
  std::string d = "<< /Type /XRef\n";
  d += fmt::format("  /Length {}\n", z->size());
  d += "  /Filter /FlateDecode\n";
  d += "  /W [ 1 4 1 ]\n";
  d += fmt::format("  /Prev {}\n", secao.inicio);
  d += fmt::format("  /Size {}\n", secao.itens + int64_t(newXrefEntries.size()) + 1);
  std::string indice;
  for (auto& e : updatedXrefEntries) indice += fmt::format(" {} 1", e.ID);
  // New numbers are consecutive, so one pair covers them all: lastXrefID 21 with three entries
  // gives "22 3".
  if (!newXrefEntries.empty()) indice += fmt::format(" {} {}", lastXrefID + 1, newXrefEntries.size());
  if (!indice.empty()) d += "  /Index [" + indice + " ]\n";
  d += fmt::format("  /Root {} 0 R\n", CatalogData.ObjectId);
  // The identifier is carried over from the existing trailer as hex; an item that is not a string
  // becomes an empty one.
  ValorPDF id = PDFReader->trailer().chave("ID");
  if (id.tipo() != ValorPDF::Tipo::nulo) {
    auto parte = [&](size_t i) {
      ValorPDF x = id.item(i);
      return x.tipo() == ValorPDF::Tipo::texto ? hexMinusculo(x.texto()) : std::string();
    };
    d += "  /ID [<" + parte(0) + "><" + parte(1) + ">]\n";
  }
  d += ">>\n";
  std::string conteudo = d + "stream\n" + *z + "\nendstream\n";
  auto n = addObject(conteudo);
  if (!n) return falhaEnvolvida("failed to add xref stream object", n.error());
  // addObject has just pushed the stream's own entry, so the last offset is where this section
  // starts.
  NewXrefStart = newXrefEntries.back().Offset;
  return {};
}

}  // namespace sign
