// The new document catalog: the old one's entries, and an AcroForm that lists the new field.
#include <fmt/format.h>

#include <charconv>

#include "pades/sign/contexto.hpp"

namespace sign {

void serializeCatalogEntry(std::string& s, uint32_t dono, const ValorPDF& v) {
  // a value kept in another object stays a reference to it (streams always are)
  if (v.numero() != dono) {
    s += fmt::format("{} {} R", v.numero(), v.geracao());
    return;
  }
  switch (v.tipo()) {
    case ValorPDF::Tipo::booleano: s += v.booleano() ? "true" : "false"; break;
    case ValorPDF::Tipo::inteiro: s += fmt::format("{}", v.inteiro()); break;
    case ValorPDF::Tipo::real: s += fmt::format("{:f}", v.real()); break;
    case ValorPDF::Tipo::nome: s += "/" + v.nome(); break;
    case ValorPDF::Tipo::texto: {
      s += "(";
      for (char c : v.texto()) {
        if (c == '\\' || c == '(' || c == ')') s += '\\', s += c;
        else if (c == '\r') s += "\\r";
        else s += c;
      }
      s += ")";
      break;
    }
    case ValorPDF::Tipo::dicionario: {
      s += "<<";
      bool primeiro = true;
      for (auto& k : v.chaves()) {
        if (!primeiro) s += " ";
        primeiro = false;
        s += "/" + k + " ";
        serializeCatalogEntry(s, dono, v.chave(k));
      }
      s += ">>";
      break;
    }
    case ValorPDF::Tipo::vetor: {
      s += "[";
      for (size_t i = 0; i < v.tamanho(); ++i) {
        if (i) s += " ";
        serializeCatalogEntry(s, dono, v.item(i));
      }
      s += "]";
      break;
    }
    default: s += "null";
  }
}

Resultado<std::string> SignContext::createCatalog() {
  std::string s = "<<\n  /Type /Catalog\n";
  const std::string& ver = PDFReader->versao();
  double v = 0;
  auto [fim, ec] = std::from_chars(ver.data(), ver.data() + ver.size(), v);
  bool novaVersao = ec == std::errc() && fim == ver.data() + ver.size() && v < 1.5;
  if (novaVersao) s += "  /Version /1.5\n";
  ValorPDF raiz = PDFReader->trailer().chave("Root");
  if (raiz.tipo() != ValorPDF::Tipo::dicionario) return falha("document has no catalog");
  CatalogData.RootString = fmt::format("{} {} R", raiz.numero(), raiz.geracao());
  for (auto& k : raiz.chaves()) {
    // an old Version would stand twice in the dictionary beside the new one
    if (k == "Type" || k == "AcroForm" || (k == "Version" && novaVersao)) continue;
    s += "  /" + k + " ";
    serializeCatalogEntry(s, raiz.numero(), raiz.chave(k));
    s += "\n";
  }
  // the old form keeps every field and entry; only Fields grows and SigFlags is set
  ValorPDF form = raiz.chave("AcroForm");
  bool temForm = form.tipo() == ValorPDF::Tipo::dicionario;
  s += "  /AcroForm <<\n    /Fields [";
  ValorPDF campos = temForm ? form.chave("Fields") : ValorPDF();
  size_t n = campos.tipo() == ValorPDF::Tipo::vetor ? campos.tamanho() : 0;
  for (size_t i = 0; i < n; ++i) {
    serializeCatalogEntry(s, form.numero(), campos.item(i));
    s += " ";
  }
  s += fmt::format("{} 0 R]\n", VisualSignData.objectId);
  s += SignData.Signature.CertType == TipoCert::direitos ? "    /SigFlags 1\n" : "    /SigFlags 3\n";
  if (temForm) {
    for (auto& k : form.chaves()) {
      if (k == "Fields" || k == "SigFlags") continue;
      s += "    /" + k + " ";
      serializeCatalogEntry(s, form.numero(), form.chave(k));
      s += "\n";
    }
  }
  s += "  >>\n>>\n";
  return s;
}

}  // namespace sign
