// The signing driver: one pass of the update, and the entry point that runs it.
#include "pades/sign/sign.hpp"

#include <fmt/format.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <sstream>

#include "base/memoria.hpp"
#include "pades/sign/contexto.hpp"

namespace sign {
namespace {

// Private type stored as the detail of the "signed again" error, so that ehRefeita recognises that
// error by type and not by its text.
struct MarcaRefeita {};

// DER length of a certificates-only SignedData carrying the certificate.
Resultado<size_t> tamanhoDegenerado(X509* c) {
  // The stack only borrows the certificate: sk_X509_free releases the stack and leaves its items
  // alone, so the caller still owns c.
  STACK_OF(X509)* pilha = sk_X509_new_null();
  if (!pilha || !sk_X509_push(pilha, c)) {
    sk_X509_free(pilha);
    return falha("out of memory");
  }
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, pilha, nullptr, CMS_PARTIAL | CMS_DETACHED);
  sk_X509_free(pilha);
  // With a null output pointer i2d only measures. A failed CMS_sign becomes -1 and falls into the
  // same error as a failed encoding.
  int n = cms ? i2d_CMS_ContentInfo(cms, nullptr) : -1;
  CMS_ContentInfo_free(cms);
  if (n <= 0) return falha("could not encode the certificate");
  return size_t(n);
}

// Extra room for the certificate's own signature algorithm.
uint32_t folgaAlgoritmo(X509* c) {
  // The values are hex digits, not bytes: SignPDF adds them to SignatureMaxLength undoubled.
  switch (X509_get_signature_nid(c)) {
    case NID_dsaWithSHA1: return 256;
    case NID_dsa_with_SHA256: return 512;
    case NID_ecdsa_with_SHA384: return 768;
    case NID_ecdsa_with_SHA512: return 1024;
    default: return 0;
  }
}

}  // namespace

// Takes over the caller's reference without raising the count, so the caller must not free c
// afterwards.
Certificado adotarCertificado(X509* c) { return Certificado(c, X509_free); }

const Erro& errAssinaturaRefeita() {
  // Built once, on first use, and shared by reference from then on.
  static const Erro e = [] {
    Erro x("assinatura refeita com mais espaço");
    x.detalhe = MarcaRefeita{};
    return x;
  }();
  return e;
}

namespace {
// The pointer form of any_cast yields null for an empty detail or another type, where the
// reference form would throw.
bool ehRefeita(const Erro& e) { return std::any_cast<MarcaRefeita>(&e.detalhe) != nullptr; }
}  // namespace

std::string createPropBuild() { return " /Prop_Build <<\n   /App << /Name /Tavik >>\n >>\n"; }

namespace {
// Reserves n hex digits, room for n / 2 bytes of signature. The offsets of later objects are
// recorded with this text already in the buffer, so whatever replaces the asterisks and zeros has
// to keep the same length.
std::string linhaReserva(uint32_t n) {
  return " /ByteRange[0 ********** ********** **********] /Contents<" + std::string(n, '0') + ">\n";
}
}  // namespace

std::string SignContext::createSignaturePlaceholder() {
  const auto& sd = SignData;
  std::string s = "<<\n /Type /Sig\n /Filter /Adobe.PPKLite\n";
  s += sd.Policy ? " /SubFilter /ETSI.CAdES.detached\n" : " /SubFilter /adbe.pkcs7.detached\n";
  s += createPropBuild();
  s += linhaReserva(SignatureMaxLength);
  // Each case leaves dictionaries open on purpose: certification and usage rights an array and two
  // dictionaries, approval a single dictionary. They are closed after /DigestMethod has been
  // added, so a change to a case must be matched by the closing text below.
  switch (sd.Signature.CertType) {
    case TipoCert::certificacao:
      s += " /Reference [\n << /Type /SigRef\n /TransformMethod /DocMDP\n /TransformParams <<\n"
           "   /Type /TransformParams\n";
      s += fmt::format("   /P {}", sd.Signature.DocMDPPerm);
      s += "   /V /1.2\n";
      break;
    case TipoCert::aprovacao:
      s += "   /TransformMethod /FieldMDP\n   /TransformParams <<\n     /Type /TransformParams\n"
           "     /Action /All\n     /V /1.2\n";
      break;
    case TipoCert::direitos:
      s += " /Reference [\n << /Type /SigRef\n   /TransformMethod /UR3\n   /TransformParams <<\n"
           "     /Type /TransformParams\n     /V /2.2\n";
      break;
    default: break;
  }
  if (sd.DigestAlgorithm != Resumo::nenhum)
    s += fmt::format("   /DigestMethod /{}\n", nomeResumo(sd.DigestAlgorithm));
  if (sd.Signature.CertType == TipoCert::certificacao || sd.Signature.CertType == TipoCert::direitos)
    s += "   >>\n >> ]";
  else if (sd.Signature.CertType == TipoCert::aprovacao)
    s += " >>\n";
  const auto& info = sd.Signature.Info;
  if (!info.Name.empty()) s += " /Name " + pdfString(info.Name) + "\n";
  if (!info.Location.empty()) s += " /Location " + pdfString(info.Location) + "\n";
  if (!info.Reason.empty()) s += " /Reason " + pdfString(info.Reason) + "\n";
  if (!info.ContactInfo.empty()) s += " /ContactInfo " + pdfString(info.ContactInfo) + "\n";
  // The local date is written only when no time-stamp authority is set; with one, the time comes
  // from its token.
  if (sd.TSA.URL.empty() && info.Date) s += " /M " + pdfDateTime(*info.Date) + "\n";
  s += ">>\n";
  return s;
}

// Carries no signer details, certificate type or date: the time-stamp token that fills the
// reservation states the time itself.
std::string SignContext::createTimestampPlaceholder() {
  return "<<\n /Type /DocTimeStamp\n /Filter /Adobe.PPKLite\n /SubFilter /ETSI.RFC3161\n" +
         createPropBuild() + linhaReserva(SignatureMaxLength) + ">>\n";
}

Resultado<std::vector<sign::SignData>> SignContext::fetchExistingSignatures() {
  std::vector<sign::SignData> r;
  // Only the items listed directly in Fields are examined. When Fields is not an array the result
  // is an empty list, not an error.
  ValorPDF campos = PDFReader->trailer().chave("Root").chave("AcroForm").chave("Fields");
  if (campos.tipo() != ValorPDF::Tipo::vetor) return r;
  for (size_t i = 0; i < campos.tamanho(); ++i) {
    ValorPDF c = campos.item(i);
    ValorPDF ft = c.chave("FT");
    if (ft.tipo() == ValorPDF::Tipo::nome && ft.nome() == "Sig") {
      sign::SignData d;
      d.objectId = c.numero();
      r.push_back(std::move(d));
    }
  }
  return r;
}

Resultado<void> SignContext::fetchRevocationData() {
  auto& sd = SignData;
  // Asks about the first chain only, pairing each certificate with the next one as its issuer. A
  // chain of three gives the calls (0, 1), (1, 2) and (2, null), so the callback must accept a
  // null issuer.
  if (sd.RevocationFunction && !sd.CertificateChains.empty()) {
    const auto& cadeia = sd.CertificateChains.front();
    for (size_t i = 0; i < cadeia.size(); ++i) {
      X509* emissor = i + 1 < cadeia.size() ? cadeia[i + 1].get() : nullptr;
      if (auto r = sd.RevocationFunction(cadeia[i].get(), emissor, sd.RevocationData); !r)
        return std::unexpected(r.error());
    }
  }
  // Counts whatever the arrays hold, including data the caller supplied without a callback. Each
  // byte takes two hex digits: a 700-byte CRL adds 1400.
  for (auto& c : sd.RevocationData.CRL) SignatureMaxLength += uint32_t(c.size() * 2);
  for (auto& o : sd.RevocationData.OCSP) SignatureMaxLength += uint32_t(o.size() * 2);
  return {};
}

// Runs one complete pass: copy the input, size the reservation, append the objects, write the
// cross-reference section, then sign. It can be entered again on the same context when the
// signature turns out too long, so per-pass state is reset at the top, while passes, lastXrefID
// and SignatureMaxLengthBase survive.
Resultado<void> SignContext::SignPDF() {
  // each pass may ask a token for its PIN again: three are enough for any honest signer
  if (++passes > 3) return falha("signature does not fit after 3 attempts");
  // Entries of an earlier pass point into a buffer about to be rebuilt. With the list empty and
  // lastXrefID kept, the objects get the same numbers again.
  newXrefEntries.clear();
  updatedXrefEntries.clear();
  auto& sd = SignData;
  // Fills in the caller's unset values: certification, permission 1, page 1, and SHA-256 in place
  // of a digest that is not available. Later steps read these fields directly, so the defaults
  // must be settled first.
  if (sd.Signature.CertType == TipoCert::nenhum) sd.Signature.CertType = TipoCert::certificacao;
  if (sd.Signature.DocMDPPerm == 0) sd.Signature.DocMDPPerm = 1;
  if (!resumoDisponivel(sd.DigestAlgorithm)) sd.DigestAlgorithm = Resumo::SHA256;
  if (sd.Appearance.Page == 0) sd.Appearance.Page = 1;

  // one copy of the input with room for the update, so that appending never reallocates it
  InputFile->clear();
  // The stream may stand at its end after an earlier pass, so it is measured and rewound each
  // time; tellg gives -1 on a stream that cannot seek.
  InputFile->seekg(0, std::ios::end);
  auto tamanho = InputFile->tellg();
  InputFile->seekg(0);
  if (tamanho < 0 || !*InputFile) return falha("failed to read the input document");
  OutputBuffer.clear();
  OutputBuffer.reserve(size_t(tamanho) + SignatureMaxLengthBase + (64u << 10));
  // tens of MB filled at once: large pages spare thousands of page faults
  paginasGrandes(OutputBuffer.data(), OutputBuffer.capacity());
  bool lido = true;
  // read straight into its final size: a plain resize would first fill it with zeros
  OutputBuffer.resize_and_overwrite(size_t(tamanho), [&](char* p, size_t n) {
    // The callback has to return a length and cannot report an error, so the outcome of the read
    // leaves through lido.
    lido = bool(InputFile->read(p, std::streamsize(n)));
    return n;
  });
  if (!lido) return falha("failed to read the input document");
  OutputBuffer += "\n";
  // Starts again from the base on every pass, so the additions below do not pile up on those of
  // the pass before.
  SignatureMaxLength = SignatureMaxLengthBase;

  if (sd.Signature.CertType != TipoCert::carimbo) {
    if (!sd.Certificate) return falha("certificate is required");
    if (!sd.Signer) return falha("signer is required");
    SignatureMaxLength += folgaAlgoritmo(sd.Certificate.get());
    // Four hex digits per digest byte, room for two digests: SHA-256 has 32 bytes and adds 128.
    SignatureMaxLength += uint32_t(tamanhoResumo(sd.DigestAlgorithm) * 4);
    auto d = tamanhoDegenerado(sd.Certificate.get());
    if (!d) return falhaEnvolvida("failed to degenerate certificate", d.error());
    SignatureMaxLength += uint32_t(*d * 2);
    // CMS can name the signer by issuer and serial number, so the issuer's name needs room besides
    // the certificate itself.
    SignatureMaxLength += uint32_t(i2d_X509_NAME(X509_get_issuer_name(sd.Certificate.get()), nullptr) * 2);
    if (!sd.CertificateChains.empty()) {
      const auto& cadeia = sd.CertificateChains.front();
      // Starts at 1 because item 0 is taken to be the signing certificate, counted just above. A
      // chain that begins with the issuer would leave that issuer out of the sum.
      for (size_t i = 1; i < cadeia.size(); ++i) {
        auto dc = tamanhoDegenerado(cadeia[i].get());
        if (!dc) return falhaEnvolvida("failed to degenerate certificate in chain", dc.error());
        SignatureMaxLength += uint32_t(*dc * 2);
      }
    }
    if (auto r = fetchRevocationData(); !r) return falhaEnvolvida("failed to fetch revocation data", r.error());
    // the CAdES form also carries its policy and the signer's certificate reference; left out,
    // an ordinary three-certificate chain would need a second pass, and a token a second PIN
    if (sd.Policy)
      SignatureMaxLength += uint32_t(2 * (sigPolicy(*sd.Policy).size() + signingCertV2(sd.Certificate.get()).size()));
  }
  // Room for a token of up to 9000 bytes, in hex digits.
  if (!sd.TSA.URL.empty()) SignatureMaxLength += 18000;

  // Taken before addObject, so everything ahead of this mark is the input and its separating
  // newline, and the dictionary of this pass lies after it.
  inicioDicionario = OutputBuffer.size();
  std::string dic = sd.Signature.CertType == TipoCert::carimbo ? createTimestampPlaceholder()
                                                               : createSignaturePlaceholder();
  // The order of the objects matters: each number is stored before the next builder runs, and the
  // catalog comes last because it has to lead to the ones before it.
  auto idSig = addObject(dic);
  if (!idSig) return falhaEnvolvida("failed to add signature object", idSig.error());
  sd.objectId = *idSig;

  if (sd.Appearance.Visible && sd.Signature.CertType != TipoCert::aprovacao)
    return falha("visible signatures are only allowed for approval signatures");
  bool visivel = sd.Appearance.Visible && sd.Signature.CertType == TipoCert::aprovacao;
  const auto& a = sd.Appearance;
  auto widget = createVisualSignature(visivel, a.Page, a.LowerLeftX, a.LowerLeftY, a.UpperRightX,
                                      a.UpperRightY);
  if (!widget) return falhaEnvolvida("failed to create visual signature", widget.error());
  auto idWidget = addObject(*widget);
  if (!idWidget) return falhaEnvolvida("failed to add visual signature object", idWidget.error());
  VisualSignData.objectId = *idWidget;
  if (visivel) {
    // Only a visible signature changes the page. The page keeps its object number and is written
    // through updateObject, so existing references to it now reach the new copy.
    auto pagina = createIncPageUpdate(a.Page, *idWidget);
    if (!pagina) return falhaEnvolvida("failed to create incremental page update", pagina.error());
    if (auto r = updateObject(VisualSignData.pageObjectId, *pagina); !r)
      return falhaEnvolvida("failed to add incremental page update object", r.error());
  }
  auto catalogo = createCatalog();
  if (!catalogo) return falhaEnvolvida("failed to create catalog", catalogo.error());
  auto idCat = addObject(*catalogo);
  if (!idCat) return falhaEnvolvida("failed to add catalog object", idCat.error());
  // The cross-reference stream names this number as its /Root, so it has to be set before
  // writeXref.
  CatalogData.ObjectId = *idCat;

  // These four steps cannot be reordered: the section needs all objects and their offsets, the
  // trailer closes the file, the byte ranges need its final length, and the signature covers the
  // bytes with those ranges filled in. From then on only the reservation may change.
  if (auto r = writeXref(); !r) return falhaEnvolvida("failed to write xref", r.error());
  if (auto r = writeTrailer(); !r) return falhaEnvolvida("failed to write trailer", r.error());
  if (auto r = updateByteRange(); !r) return falhaEnvolvida("failed to update byte range", r.error());
  if (auto r = replaceSignature(); !r) {
    // The signing was already redone by a nested pass, which handed its document to the sink.
    // Going on would deliver this pass's outdated buffer as a second document.
    if (ehRefeita(r.error())) return {};
    return falhaEnvolvida("failed to replace signature", r.error());
  }
  // damage met while reading objects on demand makes the offsets untrustworthy
  if (PDFReader->danificado()) return falha(TipoErro::entrada, "documento PDF danificado");
  // The sink may move the bytes out, so OutputBuffer must not be relied on after this call.
  return (*OutputFile)(OutputBuffer);
}

Resultado<void> Sign(std::istream& entrada, const Destino& saida, LeitorPDF& leitor, SignData dados) {
  SignContext c;
  // The context keeps plain pointers to the arguments, which is sound because it does not outlive
  // this call.
  c.PDFReader = &leitor;
  c.InputFile = &entrada;
  c.OutputFile = &saida;
  c.SignData = std::move(dados);
  c.SignatureMaxLengthBase = 1024;
  try {
    // Stays inside the try block: walking the form fields already reads objects and can throw on a
    // damaged file.
    auto existentes = c.fetchExistingSignatures();
    if (!existentes) return std::unexpected(existentes.error());
    c.existingSignatures = std::move(*existentes);
    return c.SignPDF();
  } catch (const std::exception& e) {
    // qpdf reads objects on demand and throws on a damaged one
    return falha(TipoErro::entrada, std::string("documento PDF danificado: ") + e.what());
  }
}

namespace {
// Reads the caller's bytes in place: the document is not copied once more for the stream.
struct LeituraMemoria : std::streambuf {
  explicit LeituraMemoria(std::string_view s) {
    // The cast only satisfies setg, which wants a non-const pointer. No put area is set, so
    // nothing is written through it; the bytes must outlive the buffer.
    char* p = const_cast<char*>(s.data());
    setg(p, p, p + s.size());
  }
  // The base class refuses every seek, while SignPDF seeks to the end to learn the size. Over 500
  // bytes, end + 0 gives 500 and beginning + 501 gives -1 with the position unchanged.
  pos_type seekoff(off_type d, std::ios_base::seekdir de, std::ios_base::openmode) override {
    off_type base = de == std::ios_base::beg ? 0 : de == std::ios_base::cur ? gptr() - eback() : egptr() - eback();
    off_type alvo = base + d;
    if (alvo < 0 || alvo > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + alvo, egptr());
    return pos_type(alvo);
  }
  // Absolute seeks such as seekg(0) arrive here rather than in seekoff, so both are needed.
  pos_type seekpos(pos_type p, std::ios_base::openmode m) override {
    return seekoff(off_type(p), std::ios_base::beg, m);
  }
};
}  // namespace

Resultado<std::string> assinarPDF(std::string_view pdf, SignData dados) {
  // The reader is opened on the same bytes that are signed, and lives until the nested call
  // returns.
  auto leitor = LeitorPDF::abrir(pdf);
  if (!leitor) return std::unexpected(leitor.error());
  return assinarPDF(pdf, **leitor, std::move(dados));
}

// The reader must have been opened on these very bytes, since its object numbers and
// cross-reference data are used for the update appended to them.
Resultado<std::string> assinarPDF(std::string_view pdf, LeitorPDF& leitor, SignData dados) {
  LeituraMemoria buf(pdf);
  std::istream entrada(&buf);
  std::string saida;
  Destino destino = [&](std::string& doc) -> Resultado<void> {
    // Moving takes over the pass's buffer, so a large document is not copied on its way out.
    saida = std::move(doc);
    return {};
  };
  if (auto r = Sign(entrada, destino, leitor, std::move(dados)); !r) return std::unexpected(r.error());
  return saida;
}

}  // namespace sign
