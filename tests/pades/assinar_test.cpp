// Signing the two kinds of document with the program's request, checked by real peers.
#include <gtest/gtest.h>

#include "tests/pades/apoio_pades.hpp"

using namespace apoio_pades;

namespace {

// Signs small generated PDFs through sign::assinarPDF and lets qpdf, pdfsig and openssl judge the
// result. The parameterised fixture builds one of four input forms, signs it and leaves the output
// in a temporary folder, where the external programs read it. The remaining tests cut off the
// input's length and look at the rest, the appended update, so they rely on the output starting
// with the unchanged input. Object numbers are checked as exact values, because the new
// cross-reference section, the trailer and the form's field list must all agree on them.
struct Assinado {
  std::string pasta, entrada, saida;
};

// The documents a clinic brings: a classic table, a cross-reference stream, a linearized file
// (whose last startxref names the first page's section) and a stream document that already has
// an incremental update of its own (an earlier signature).
enum class Forma { tabela, fluxo, linearizado, fluxoAtualizado };

// The parameter changes only the input document; the request and the checks are the same for the
// four forms.
class AssinarDocumento : public testing::TestWithParam<Forma> {
 protected:
  // Returns a value, so it can use only EXPECT, not ASSERT: after a failed signing it still writes
  // an empty assinado.pdf and returns with saida empty. Callers must stop on an empty saida before
  // they read anything from it.
  Assinado assinar(const std::string& entrada) {
    Assinado a{apoio::pastaTemporaria("pades"), entrada, ""};
    auto r = sign::assinarPDF(entrada, pedido());
    EXPECT_TRUE(r) << (r ? "" : r.error().msg);
    if (r) a.saida = *r;
    gravar(a.pasta + "/assinado.pdf", a.saida);
    return a;
  }
  // The other forms all start from the same classic document, so a failure in just one of them
  // points at how its cross-reference data is read or extended.
  std::string documento(const std::string& pasta) {
    std::string c = pdfClassico();
    switch (GetParam()) {
      case Forma::tabela: return c;
      case Forma::fluxo: return pdfFluxo(c, pasta);
      case Forma::linearizado: return pdfLinearizado(c, pasta);
      case Forma::fluxoAtualizado: {
        // This earlier signature is made with the "ec" key, while the test then signs with the
        // default request, so the file ends up with two updates. A failure here returns an empty
        // document, which cannot be signed either.
        auto um = sign::assinarPDF(pdfFluxo(c, pasta), pedido("ec"));
        EXPECT_TRUE(um) << (um ? "" : um.error().msg);
        return um ? *um : "";
      }
    }
    // The four enumerators return above; this covers an enum value outside them, which the
    // language allows.
    return c;
  }
};

TEST_P(AssinarDocumento, PeersAcceptTheSignedDocument) {
  auto a = assinar(documento(apoio::pastaTemporaria("pades-fixture")));
  ASSERT_FALSE(a.saida.empty());
  // the input is a byte-exact prefix of the output
  EXPECT_EQ(a.saida.substr(0, a.entrada.size()), a.entrada);

  auto check = rodar({"qpdf", "--check", a.pasta + "/assinado.pdf"});
  EXPECT_EQ(check.status, 0) << check.texto;
  EXPECT_EQ(check.texto.find("WARNING"), std::string::npos) << check.texto;

  // -nocert leaves the certificate chain out of pdfsig's verdict. The chain is checked by openssl
  // below, against the test root.
  auto sig = rodar({"pdfsig", "-nocert", a.pasta + "/assinado.pdf"});
  EXPECT_NE(sig.texto.find("Signature is Valid"), std::string::npos) << sig.texto;
  // The capital T matters: for a signature that a later update follows, pdfsig prints "Not total
  // document signed", which this search does not match. With two signatures in the file, only the
  // last can satisfy it.
  EXPECT_NE(sig.texto.find("Total document signed"), std::string::npos) << sig.texto;
  EXPECT_NE(sig.texto.find("ETSI.CAdES.detached"), std::string::npos) << sig.texto;

  auto [der, conteudo] = assinaturaEConteudo(a.saida);
  gravar(a.pasta + "/sig.der", der);
  gravar(a.pasta + "/conteudo.bin", conteudo);
  // The signature is detached, so -content hands openssl the signed bytes, and -binary keeps it
  // from converting their line ends, which would change the digest. -purpose any accepts a signer
  // certificate that is not marked for e-mail use.
  auto ver = rodar({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", a.pasta + "/sig.der",
                    "-content", a.pasta + "/conteudo.bin", "-CAfile", cadeia().raizPem(), "-purpose", "any",
                    "-out", "/dev/null"});
  EXPECT_EQ(ver.status, 0);

  // one byte changed outside the signature value no longer verifies
  conteudo[conteudo.size() / 2] ^= 1;
  // Only the content file is rewritten; sig.der stays, so the changed byte is the one difference
  // between the two openssl runs.
  gravar(a.pasta + "/conteudo.bin", conteudo);
  ver = rodar({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", a.pasta + "/sig.der",
               "-content", a.pasta + "/conteudo.bin", "-CAfile", cadeia().raizPem(), "-purpose", "any",
               "-out", "/dev/null"});
  EXPECT_NE(ver.status, 0);
}

// The enum value is the index into the array, so fluxo, the second enumerator, gives "fluxo". A
// new Forma needs its name at the same position here, or the index runs past the end. Googletest
// also needs the names to be unique and made of letters, digits and underscores.
std::string nomeDaForma(const testing::TestParamInfo<Forma>& i) {
  const char* nomes[] = {"tabela", "fluxo", "linearizado", "fluxoAtualizado"};
  return nomes[int(i.param)];
}

INSTANTIATE_TEST_SUITE_P(Xref, AssinarDocumento,
                         testing::Values(Forma::tabela, Forma::fluxo, Forma::linearizado, Forma::fluxoAtualizado),
                         nomeDaForma);

// The three new objects are the signature dictionary (43), its annotation (44) and the new catalog
// (45). With the rule of two above the highest, 43 belongs to a document whose highest number is
// 41. The section header "43 3" gives the first number and the count, and /Size is 46, one more
// than the last number.
TEST(AssinarNumeracao, ClassicTableNumbersTheUpdateTwoAboveTheHighest) {
  std::string entrada = pdfClassico();
  auto r = sign::assinarPDF(entrada, pedido());
  ASSERT_TRUE(r) << r.error().msg;
  std::string upd = r->substr(entrada.size());
  EXPECT_NE(upd.find("\n43 0 obj\n<<\n /Type /Sig\n"), std::string::npos);
  EXPECT_NE(upd.find("\n44 0 obj\n<<\n  /Type /Annot\n"), std::string::npos);
  EXPECT_NE(upd.find("\n45 0 obj\n<<\n  /Type /Catalog\n"), std::string::npos);
  EXPECT_NE(upd.find("\nxref\n43 3\n"), std::string::npos);
  EXPECT_NE(upd.find("/Size 46"), std::string::npos);
  EXPECT_NE(upd.find("/Root 45 0 R"), std::string::npos);
  EXPECT_NE(upd.find("  /T (Signature 1)\n"), std::string::npos);
  EXPECT_NE(upd.find("/Fields [44 0 R]"), std::string::npos);

  std::string pasta = apoio::pastaTemporaria("pades-xref");
  gravar(pasta + "/a.pdf", *r);
  auto x = rodar({"qpdf", "--show-xref", pasta + "/a.pdf"});
  // Text matches alone would not show that the table's offsets are right, so qpdf's listing is
  // compared with the place where each object really begins.
  for (int n : {43, 44, 45}) {
    // The search starts after the input, and the + 1 steps from the newline it finds to the first
    // digit of the object number, which is where a cross-reference offset must point.
    size_t off = r->find("\n" + std::to_string(n) + " 0 obj\n", entrada.size()) + 1;
    EXPECT_NE(x.texto.find(std::to_string(n) + "/0: uncompressed; offset = " + std::to_string(off)),
              std::string::npos)
        << x.texto;
  }
}

TEST(AssinarNumeracao, XrefStreamIndexSizePrevAndStartxref) {
  std::string pasta = apoio::pastaTemporaria("pades-fluxo");
  // Besides returning the bytes, pdfFluxo leaves them as fluxo.pdf in the folder, and the listing
  // below reads that file.
  std::string entrada = pdfFluxo(pdfClassico(), pasta);
  // the highest object number of qpdf's rewrite, read from its own listing
  auto lista = rodar({"qpdf", "--show-xref", pasta + "/fluxo.pdf"});
  int maior = 0;
  // Each turn steps past a newline and reads the number that starts the next line: "12/0:
  // uncompressed" gives 12, since atoi stops at the slash. After the last newline atoi sees the
  // end of the string and gives 0, which cannot raise the maximum.
  for (size_t p = 0; (p = lista.texto.find('\n', p)) != std::string::npos;) {
    ++p;
    maior = std::max(maior, std::atoi(lista.texto.c_str() + p));
  }
  // With a highest number of 20, the signature is 22, the annotation 23, the catalog 24 and the
  // new cross-reference stream 25.
  int primeiro = maior + 2, fluxo = primeiro + 3;
  auto r = sign::assinarPDF(entrada, pedido());
  ASSERT_TRUE(r) << r.error().msg;
  std::string upd = r->substr(entrada.size());
  // "startxref\n" is ten characters long. The last one in the input counts, because its number
  // must come back as the update's /Prev.
  size_t oldStart = entrada.rfind("startxref\n") + 10;
  std::string prev = entrada.substr(oldStart, entrada.find('\n', oldStart) - oldStart);
  EXPECT_NE(upd.find("/Index [ " + std::to_string(primeiro) + " 3 ]"), std::string::npos) << upd;
  EXPECT_NE(upd.find("/Size " + std::to_string(fluxo) + "\n"), std::string::npos);
  EXPECT_NE(upd.find("/Prev " + prev + "\n"), std::string::npos);
  // Each entry has one byte for its type, four for the offset and one for the generation.
  EXPECT_NE(upd.find("/W [ 1 4 1 ]"), std::string::npos);
  size_t sx = r->rfind("startxref\n") + 10;
  long long alvo = std::atoll(r->c_str() + sx);
  // The six extra characters are " 0 obj". Startxref must lead to the header of the stream object
  // itself, for example "25 0 obj".
  EXPECT_EQ(r->substr(size_t(alvo), std::to_string(fluxo).size() + 6), std::to_string(fluxo) + " 0 obj");

  gravar(pasta + "/a.pdf", *r);
  auto x = rodar({"qpdf", "--show-xref", pasta + "/a.pdf"});
  // The catalog is the third new object. That qpdf reports it at this offset shows that it could
  // decode the new stream.
  size_t cat = r->find("\n" + std::to_string(primeiro + 2) + " 0 obj\n", entrada.size()) + 1;
  EXPECT_NE(x.texto.find(std::to_string(primeiro + 2) + "/0: uncompressed; offset = " + std::to_string(cat)),
            std::string::npos)
      << x.texto;
}

// The first update ends at object 45, so by the same rule the second takes 47, 48 and 49, and its
// annotation is 48. The field list must keep 44 as well, or the first signature would drop out of
// the form.
TEST(AssinarDeNovo, SecondSignatureKeepsTheFirstValid) {
  std::string pasta = apoio::pastaTemporaria("pades-duas");
  auto um = sign::assinarPDF(pdfClassico(), pedido());
  ASSERT_TRUE(um) << um.error().msg;
  auto dois = sign::assinarPDF(*um, pedido("ec"));
  ASSERT_TRUE(dois) << dois.error().msg;
  std::string upd = dois->substr(um->size());
  EXPECT_NE(upd.find("  /T (Signature 2)\n"), std::string::npos);
  EXPECT_NE(upd.find("/Fields [44 0 R 48 0 R]"), std::string::npos) << upd;
  gravar(pasta + "/a.pdf", *dois);
  auto sig = rodar({"pdfsig", "-nocert", pasta + "/a.pdf"});
  EXPECT_NE(sig.texto.find("Signature #2"), std::string::npos) << sig.texto;
  size_t n = 0;
  for (size_t p = 0; (p = sig.texto.find("Signature is Valid", p)) != std::string::npos; ++p) ++n;
  EXPECT_EQ(n, 2u) << sig.texto;
  auto check = rodar({"qpdf", "--check", pasta + "/a.pdf"});
  EXPECT_EQ(check.status, 0) << check.texto;
}

TEST(AssinarFormulario, TextFieldAndFormEntriesSurvive) {
  std::string pasta = apoio::pastaTemporaria("pades-form");
  OpcoesPDF o;
  o.formulario = true;
  auto r = sign::assinarPDF(pdfClassico(o), pedido());
  ASSERT_TRUE(r) << r.error().msg;
  gravar(pasta + "/a.pdf", *r);
  auto json = rodar({"qpdf", "--json", "--json-key=acroform", pasta + "/a.pdf"});
  EXPECT_NE(json.texto.find("\"paciente\""), std::string::npos) << json.texto;
  EXPECT_NE(json.texto.find("\"needappearances\": true"), std::string::npos) << json.texto;
  // Object 45 is the rewritten catalog. The old form's entries have to be carried into it, since
  // it replaces the one that held them; the text field 6 stays ahead of the new signature field
  // 44.
  auto cat = rodar({"qpdf", "--show-object=45", pasta + "/a.pdf"});
  EXPECT_NE(cat.texto.find("/Fields [ 6 0 R 44 0 R ]"), std::string::npos) << cat.texto;
  EXPECT_NE(cat.texto.find("/DA (/Helv 0 Tf 0 g)"), std::string::npos) << cat.texto;
  EXPECT_NE(cat.texto.find("/DR << /Font << /Helv 5 0 R >> >>"), std::string::npos) << cat.texto;
  EXPECT_NE(cat.texto.find("/SigFlags 3"), std::string::npos) << cat.texto;
  auto sig = rodar({"pdfsig", "-nocert", pasta + "/a.pdf"});
  EXPECT_NE(sig.texto.find("Signature is Valid"), std::string::npos) << sig.texto;
}

}  // namespace
