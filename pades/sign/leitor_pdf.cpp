/*
 * Opens a PDF with qpdf for an update appended to its bytes, and refuses a document whose
 * structure is not as expected. The tail is scanned first, then qpdf parses the same bytes, and
 * the two readings must agree on the kind of cross-reference section before the reader is handed
 * out. Values are reached from the trailer downwards and pass the number of their containing
 * object along, which lets the writing code tell a reference from a value held in place.
 */
#include "pades/sign/leitor_pdf.hpp"

#include <charconv>
#include <cstdlib>
#include <exception>

#include <qpdf/QPDFExc.hh>

namespace sign {
namespace {

bool branco(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

std::unexpected<Erro> recusar(std::string detalhe) {
  return falha(TipoErro::entrada, "documento PDF danificado: " + detalhe);
}

// The final "startxref" and the layout of the section it names, from the document's own bytes.
Resultado<SecaoXref> varrerCauda(std::string_view pdf) {
  size_t janela = std::min<size_t>(pdf.size(), 2048);
  // The last occurrence counts, since an update appends its own; one that begins more than 2048
  // bytes before the end is refused.
  size_t p = pdf.rfind("startxref", pdf.size());
  if (p == std::string_view::npos || p < pdf.size() - janela)
    return recusar("fim do arquivo sem startxref");
  size_t i = p + 9;
  while (i < pdf.size() && branco(pdf[i])) ++i;
  int64_t inicio = -1;
  auto [fim, ec] = std::from_chars(pdf.data() + i, pdf.data() + pdf.size(), inicio);
  // The section has to begin before the keyword that names it, which also keeps the scans below
  // inside the buffer.
  if (ec != std::errc() || inicio < 0 || size_t(inicio) >= p)
    return recusar("startxref inválido");
  i = size_t(fim - pdf.data());
  while (i < pdf.size() && branco(pdf[i])) ++i;
  if (pdf.substr(i, 5) != "%%EOF") return recusar("fim do arquivo sem %%EOF");
  SecaoXref s;
  s.inicio = inicio;
  // some writers point at the white space before the keyword
  size_t k = size_t(inicio);
  while (k < p && branco(pdf[k])) ++k;
  if (pdf.substr(k, 4) == "xref") {
    s.tipo = "table";
    size_t t = pdf.find("trailer", size_t(inicio));
    if (t == std::string_view::npos || t > p) return recusar("tabela sem trailer");
    // The trailer's own startxref: the final one, or in a linearized file the first page's
    // placeholder, which the new section's Prev makes the older one.
    size_t sx = pdf.find("startxref", t);
    if (sx == std::string_view::npos || sx > p) return recusar("trailer sem startxref");
    // These marks serve writeTrailer's copy: with "trailer" at 500 and its startxref at 560 they
    // are 499 and 569, and the copy takes bytes 500 to 569, the last being the one after the
    // keyword.
    s.fimTabela = int64_t(t) - 1;
    s.fimTrailer = int64_t(sx) + 9;
  } else {
    s.tipo = "stream";
  }
  return s;
}

}  // namespace

ValorPDF::ValorPDF(QPDFObjectHandle h, uint32_t numeroDono, int geracaoDono) : h_(std::move(h)) {
  // An indirect value takes its own number and a direct one inherits its container's.
  // serializeCatalogEntry relies on this: a number different from the owner's is written as a
  // reference, an equal one is written out in place.
  if (h_.isIndirect()) {
    numero_ = uint32_t(h_.getObjectID());
    geracao_ = h_.getGeneration();
  } else {
    numero_ = numeroDono;
    geracao_ = geracaoDono;
  }
}

ValorPDF::Tipo ValorPDF::tipo() const {
  if (h_.isBool()) return Tipo::booleano;
  if (h_.isInteger()) return Tipo::inteiro;
  if (h_.isReal()) return Tipo::real;
  if (h_.isString()) return Tipo::texto;
  if (h_.isName()) return Tipo::nome;
  if (h_.isStream()) return Tipo::fluxo;
  if (h_.isDictionary()) return Tipo::dicionario;
  if (h_.isArray()) return Tipo::vetor;
  return Tipo::nulo;
}

double ValorPDF::real() const { return std::strtod(h_.getRealValue().c_str(), nullptr); }

std::string ValorPDF::nome() const {
  std::string n = h_.getName();
  return n.starts_with('/') ? n.substr(1) : n;
}

ValorPDF ValorPDF::chave(const std::string& k) const {
  QPDFObjectHandle d = h_.isStream() ? h_.getDict() : h_;
  // The null keeps this object's number, so lookups can be chained without checks and the result
  // is serialized as null, not as a reference.
  if (!d.isDictionary() || !d.hasKey("/" + k)) return ValorPDF(QPDFObjectHandle::newNull(), numero_, geracao_);
  return ValorPDF(d.getKey("/" + k), numero_, geracao_);
}

std::vector<std::string> ValorPDF::chaves() const {
  QPDFObjectHandle d = h_.isStream() ? h_.getDict() : h_;
  std::vector<std::string> r;
  if (!d.isDictionary()) return r;
  for (auto& k : d.getKeys()) r.push_back(k.substr(1));  // std::set: already sorted
  return r;
}

size_t ValorPDF::tamanho() const { return h_.isArray() ? size_t(h_.getArrayNItems()) : 0; }

ValorPDF ValorPDF::item(size_t i) const {
  if (!h_.isArray() || i >= tamanho()) return ValorPDF(QPDFObjectHandle::newNull(), numero_, geracao_);
  return ValorPDF(h_.getArrayItem(int(i)), numero_, geracao_);
}

Resultado<std::unique_ptr<LeitorPDF>> LeitorPDF::abrir(std::string_view pdf) {
  auto cauda = varrerCauda(pdf);
  if (!cauda) return std::unexpected(cauda.error());
  auto r = std::unique_ptr<LeitorPDF>(new LeitorPDF);
  try {
    r->qpdf_.setSuppressWarnings(true);
    // a damaged table is refused, never rebuilt: offsets must be those of the bytes
    r->qpdf_.setAttemptRecovery(false);
    r->qpdf_.processMemoryFile("documento", pdf.data(), pdf.size());
    // A document with an empty user password opens without an exception and is caught here; one
    // that needs a password throws and is told apart by its error code below.
    if (r->qpdf_.isEncrypted())
      return falha(TipoErro::entrada, "documento PDF protegido não pode ser assinado");
    // Suppressing warnings only keeps them from being printed; qpdf still collects them, so damage
    // it tolerated while parsing shows up here.
    if (r->qpdf_.anyWarnings()) return recusar("tabela de referências");
    r->versao_ = r->qpdf_.getPDFVersion();
    uint32_t maior = 0;
    for (auto& [og, entrada] : r->qpdf_.getXRefTable()) {
      r->numeros_.push_back(uint32_t(og.getObj()));
      maior = std::max(maior, uint32_t(og.getObj()));
    }
    QPDFObjectHandle t = r->qpdf_.getTrailer();
    // qpdf's trailer of a cross-reference stream is that stream's dictionary
    bool fluxo = t.getKey("/Type").isNameAndEquals("/XRef");
    // If the kinds differed, the offsets from the tail scan would describe another section than
    // the one qpdf read.
    if (fluxo != (cauda->tipo == "stream")) return recusar("seção de referências inesperada");
    QPDFObjectHandle size = t.getKey("/Size");
    if (!size.isInteger() || size.getIntValue() <= 0) return recusar("trailer sem Size");
    int64_t lidos = r->numeros_.empty() ? 0 : int64_t(maior) + 1;
    // A stream takes the larger of the declared Size and the highest number plus one, a table the
    // smaller. With Size 12 and 9 as the highest number, that is 12 for a stream and 10 for a
    // table.
    cauda->itens = fluxo ? std::max<int64_t>(size.getIntValue(), lidos)
                         : std::min<int64_t>(size.getIntValue(), lidos);
    if (fluxo && pdf.size() > (int64_t(1) << 32))
      return falha(TipoErro::entrada, "documento PDF grande demais para assinar (mais de 4 GiB)");
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password)
      return falha(TipoErro::entrada, "documento PDF protegido não pode ser assinado");
    return falha(TipoErro::entrada, std::string("documento PDF ilegível: ") + e.what());
  } catch (const std::exception& e) {
    return falha(TipoErro::entrada, std::string("documento PDF ilegível: ") + e.what());
  }
  r->secao_ = *cauda;
  return r;
}

ValorPDF LeitorPDF::trailer() const {
  // Owner 0 marks values held directly in the trailer, as no usable object has that number. The
  // cast is there because qpdf's getter is not const.
  return ValorPDF(const_cast<QPDF&>(qpdf_).getTrailer(), 0, 0);
}

}  // namespace sign
