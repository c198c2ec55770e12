// The trailer of the update: a classic one copied from the document and patched, or only the
// startxref line after a cross-reference stream.
#include <fmt/format.h>

#include "base/texto.hpp"
#include "pades/sign/contexto.hpp"

namespace sign {
namespace {

// Every occurrence that is not the start of a longer number: "Size 10" is not in "Size 100".
void trocarTodos(std::string& s, const std::string& de, const std::string& para) {
  for (size_t p = s.find(de); p != std::string::npos;) {
    size_t fim = p + de.size();
    if (fim < s.size() && s[fim] >= '0' && s[fim] <= '9') {
      p = s.find(de, p + 1);
      continue;
    }
    s.replace(p, de.size(), para);
    p = s.find(de, p + para.size());
  }
}

}  // namespace

Resultado<void> SignContext::writeTrailer() {
  const SecaoXref& secao = PDFReader->secao();
  if (secao.tipo == "table") {
    std::string t(size_t(secao.fimTrailer - secao.fimTabela), '\0');
    InputFile->clear();
    InputFile->seekg(secao.fimTabela + 1);
    if (!InputFile->read(t.data(), std::streamsize(t.size())))
      return falha("failed to read the document's trailer");
    std::string novaRaiz = fmt::format("Root {} 0 R", CatalogData.ObjectId);
    trocarTodos(t, "Root " + CatalogData.RootString, novaRaiz);
    trocarTodos(t, fmt::format("Size {}", secao.itens),
                fmt::format("Size {}", secao.itens + int64_t(newXrefEntries.size()) + 1));
    std::string prev = PDFReader->trailer().chave("Prev").textoLeitor();
    if (t.find("Prev " + prev) != std::string::npos)
      trocarTodos(t, "Prev " + prev, fmt::format("Prev {}", secao.inicio));
    else
      trocarTodos(t, novaRaiz, novaRaiz + fmt::format("\n  /Prev {}", secao.inicio));
    std::string r;
    size_t i = 0;
    for (;;) {
      size_t f = t.find('\n', i);
      std::string_view linha = std::string_view(t).substr(i, f == std::string::npos ? t.npos : f - i);
      if (i) r += "\n";
      if (linha.starts_with(' ')) r += "    " + aparado(linha);
      else r += linha;
      if (f == std::string::npos) break;
      i = f + 1;
    }
    OutputBuffer += r + "\n";
  } else {
    OutputBuffer += "startxref\n";
  }
  OutputBuffer += fmt::format("{}\n%%EOF\n", NewXrefStart);
  return {};
}

}  // namespace sign
