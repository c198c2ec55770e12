// The signature dictionary, the catalog and the text forms, by table, with qpdf and pdfsig
// reading the result.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "tests/pades/apoio_pades.hpp"

using namespace apoio_pades;

namespace {

// Checks the text of the appended update entry by entry, and the behaviour when the space reserved
// for the signature is too small. Each table row adjusts the request and the input document, then
// lists fragments that the update must or must not contain; pdfsig and qpdf also have to accept
// every result. Separate tests cover string and date formatting. The last group counts signer
// calls, log lines and writes to follow the repeated signing passes.
struct Caso {
  const char* nome;
  std::function<void(sign::SignData&, OpcoesPDF&)> preparar;
  std::vector<std::string> contem;     // in the update
  std::vector<std::string> naoContem;  // in the update
};

// Lets googletest show a case by its name in failure messages instead of dumping the bytes of the
// struct.
void PrintTo(const Caso& c, std::ostream* os) { *os << c.nome; }

class Dicionario : public testing::TestWithParam<Caso> {};

TEST_P(Dicionario, UpdateCarriesTheEntries) {
  const Caso& c = GetParam();
  auto d = pedido();
  OpcoesPDF o;
  // Has to run before the PDF is built, because a row may change the document options as well as
  // the request.
  c.preparar(d, o);
  std::string entrada = pdfClassico(o);
  auto r = sign::assinarPDF(entrada, d);
  ASSERT_TRUE(r) << r.error().msg;
  // Only the update is searched. The input may hold the same text, such as the old /Version or
  // fake placeholders, and would distort both lists.
  std::string upd = r->substr(entrada.size());
  for (auto& t : c.contem) EXPECT_NE(upd.find(t), std::string::npos) << t << "\n" << upd.substr(0, 1200);
  for (auto& t : c.naoContem) EXPECT_EQ(upd.find(t), std::string::npos) << t;
  std::string pasta = apoio::pastaTemporaria("pades-dic");
  gravar(pasta + "/a.pdf", *r);
  auto sig = rodar({"pdfsig", "-nocert", pasta + "/a.pdf"});
  EXPECT_NE(sig.texto.find("Signature is Valid"), std::string::npos) << sig.texto;
  EXPECT_EQ(rodar({"qpdf", "--check", pasta + "/a.pdf"}).status, 0);
}

const Caso casos[] = {
    {"nome_acentuado", [](auto& d, auto&) { d.Signature.Info.Name = "João Çá"; },
     {" /Name <feff004a006f00e3006f002000c700e1>\n"}, {}},
    {"nome_ascii_parenteses", [](auto& d, auto&) { d.Signature.Info.Name = "Ana (CRO) \\ 1"; },
     {" /Name (Ana \\(CRO\\) \\\\ 1)\n"}, {}},
    {"programa", [](auto&, auto&) {},
     {" /SubFilter /ETSI.CAdES.detached\n /Prop_Build <<\n   /App << /Name /Tavik >>\n >>\n /ByteRange [0 ",
      "   /TransformMethod /FieldMDP\n   /TransformParams <<\n     /Type /TransformParams\n"
      "     /Action /All\n     /V /1.2\n   /DigestMethod /SHA256\n >>\n /Name (JOANA DENTISTA)\n"
      " /Location <feff005300e3006f0020005000610075006c006f>",
      " /Reason (Receita)\n /M (D:20251206024640-03'00')\n>>\nendobj\n",
      "  /Rect [0 0 0 0]\n  /P 3 0 R\n  /F 132\n  /FT /Sig\n  /T (Signature 1)\n  /V 43 0 R\n>>\nendobj\n",
      "  /Pages 2 0 R\n  /AcroForm <<\n    /Fields [44 0 R]\n    /SigFlags 3\n  >>\n>>\nendobj\n"},
     {"/Version", "/Reference", "/ContactInfo"}},
    {"versao_1_4", [](auto&, auto& o) { o.versao = "1.4"; }, {"  /Type /Catalog\n  /Version /1.5\n"}, {}},
    {"versao_1_4_no_catalogo",
     [](auto&, auto& o) {
       // The catalog's own /Version /1.4 must be replaced by 1.5 and not appear twice, while /Lang
       // and /ViewerPreferences are copied. The copy writes real numbers with six decimals, so 2.5
       // returns as 2.500000.
       o.versao = "1.4";
       o.catalogo = " /Version /1.4 /Lang (pt-BR) /ViewerPreferences << /DisplayDocTitle true /Nums [1 2.5] >>";
     },
     {"  /Type /Catalog\n  /Version /1.5\n  /Lang (pt-BR)\n  /Pages 2 0 R\n"
      "  /ViewerPreferences <</DisplayDocTitle true /Nums [1 2.500000]>>\n  /AcroForm"},
     {"/Version /1.4"}},
    {"placeholders_na_entrada",
     [](auto&, auto& o) {
       // The input holds a string that looks like an unfilled /ByteRange and a zero-filled
       // /Contents. Filling in the values must hit the update's own placeholders; a search from
       // the start of the file would change the input and break the signature.
       o.enchimento = "<< /Texto (/ByteRange[0 ********** ********** **********] /Contents<" +
                      std::string(30000, '0') + ">) >>";
     },
     {" /ByteRange [0 "}, {}},
    {"size_maior_que_os_objetos", [](auto&, auto& o) { o.objetos = 10; o.tamanhoTrailer = "100"; },
     {"/Size 100", "\nxref\n11 3\n"}, {"/Size 140", "/Size 14\n"}},
    {"versao_2_0", [](auto&, auto& o) { o.versao = "2.0"; }, {"  /Type /Catalog\n  /Pages"}, {"/Version"}},
    {"certificacao_p2",
     [](auto& d, auto&) {
       // Certification puts a DocMDP reference where an approval has FieldMDP, and DocMDPPerm 2
       // comes out as /P 2. The next row sets only the type, to nenhum, and gets DocMDP with /P 1.
       d.Signature.CertType = sign::TipoCert::certificacao;
       d.Signature.DocMDPPerm = 2;
     },
     {" /Reference [\n << /Type /SigRef\n /TransformMethod /DocMDP\n /TransformParams <<\n"
      "   /Type /TransformParams\n   /P 2   /V /1.2\n   /DigestMethod /SHA256\n   >>\n >> ]"},
     {"FieldMDP"}},
    {"tipo_zero_certifica_p1", [](auto& d, auto&) { d.Signature.CertType = sign::TipoCert::nenhum; },
     {"/TransformMethod /DocMDP", "   /P 1   /V /1.2\n"}, {}},
    {"sem_local_nem_motivo",
     [](auto& d, auto&) {
       // An empty value drops the whole key instead of writing an empty string, so /M follows
       // directly after /Name.
       d.Signature.Info.Location.clear();
       d.Signature.Info.Reason.clear();
     },
     {" /Name (JOANA DENTISTA)\n /M ("}, {"/Location", "/Reason"}},
};

INSTANTIATE_TEST_SUITE_P(Casos, Dicionario, testing::ValuesIn(casos), [](auto& i) { return i.param.nome; });

// The table compares raw text; here qpdf parses the nested reference and prints it in its own form
// with sorted keys, which shows that the brackets close where they should.
TEST(DicionarioQpdf, CertificationReferenceIsReadByQpdf) {
  auto d = pedido();
  d.Signature.CertType = sign::TipoCert::certificacao;
  d.Signature.DocMDPPerm = 2;
  auto r = sign::assinarPDF(pdfClassico(), d);
  ASSERT_TRUE(r) << r.error().msg;
  std::string pasta = apoio::pastaTemporaria("pades-docmdp");
  gravar(pasta + "/a.pdf", *r);
  auto o = rodar({"qpdf", "--show-object=43", pasta + "/a.pdf"});
  EXPECT_NE(o.texto.find("/Reference [ << /TransformMethod /DocMDP /TransformParams << /DigestMethod "
                         "/SHA256 /P 2 /Type /TransformParams /V /1.2 >> /Type /SigRef >> ]"),
            std::string::npos)
      << o.texto.substr(o.texto.find("/Filter"));
}

// Covers the escapes, the empty string, the switch to UTF-16 and time zones on both sides of UTC.
// For the surrogate pair, U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give d83d and
// its lower ten, 0x200, give de00.
TEST(Texto, PdfStringAndDate) {
  using sign::pdfString;
  EXPECT_EQ(pdfString("a(b)c\\d\re"), "(a\\(b\\)c\\\\d\\re)");
  EXPECT_EQ(pdfString(""), "()");
  EXPECT_EQ(pdfString("é"), "<feff00e9>");
  EXPECT_EQ(pdfString("\xF0\x9F\x98\x80"), "<feffd83dde00>");  // outside the BMP: a surrogate pair
  using namespace std::chrono;
  sys_seconds t{seconds(1765000000)};  // 2025-12-06 05:46:40 UTC
  EXPECT_EQ(sign::pdfDateTime({t, minutes(0)}), "(D:20251206054640+00'00')");
  // The printed time is local and the offset follows it: 05:46:40 UTC less 180 minutes is
  // 02:46:40, and 330 minutes more, in the next line, is 11:16:40.
  EXPECT_EQ(sign::pdfDateTime({t, minutes(-180)}), "(D:20251206024640-03'00')");
  EXPECT_EQ(sign::pdfDateTime({t, minutes(330)}), "(D:20251206111640+05'30')");
}

// The extra certificate makes the first signature longer than its reserved space, so a second pass
// with more room has to succeed. The log shows one retry, and the spy counts two signing calls,
// one for each pass.
TEST(Refazer, ShortReservationRedoesOnceAndLeavesTwoSpareZeros) {
  std::string log = apoio::pastaTemporaria("pades-log") + "/tavik.log";
  ASSERT_TRUE(logAbrir(log));
  auto d = pedido();
  // a chain that does not begin with the leaf carries one certificate the estimate missed
  d.CertificateChains = {{lerCert("tsa"), lerCert("inter"), lerCert("raiz")}};
  auto espiao = std::make_shared<AssinanteEspiao>(d.Signer);
  d.Signer = espiao;
  auto r = sign::assinarPDF(pdfClassico(), d);
  // Closed before the first assertion, so a failing test does not leave the log open, and before
  // the file is read back.
  logFechar();
  ASSERT_TRUE(r) << r.error().msg;
  std::string texto = apoio::lerTudo(log);
  size_t n = 0;
  for (size_t p = 0; (p = texto.find("Signature too long, retrying with increased buffer size.", p)) != std::string::npos; ++p)
    ++n;
  EXPECT_EQ(n, 1u) << texto;
  EXPECT_EQ(espiao->chamadas, 2);
  // br[1] is the length of the first signed part, so it is also the position of the "<" that opens
  // the hex; br[2] lies just after the ">". The + 1 and the - 2 leave out these two brackets: with
  // 1000 and 5002 there are 4000 hex digits.
  auto br = byteRange(*r);
  // the DER of the signed data says its own length: exactly two hex zeros follow it
  std::string hex = r->substr(size_t(br[1]) + 1, size_t(br[2] - br[1]) - 2);
  ASSERT_GE(hex.size(), 8u);
  // 30 marks a sequence and 82 says that its length is in the next two bytes, which the line below
  // depends on.
  ASSERT_EQ(hex.substr(0, 4), "3082");
  // Four header bytes plus the stated length: "30820f00" means 4 + 3840 = 3844 bytes, or 7688 hex
  // digits. With the two spare zeros the field is then 7690 digits long.
  size_t der = 4 + std::stoul(hex.substr(4, 4), nullptr, 16);
  EXPECT_EQ(hex.size(), 2 * der + 2);
  EXPECT_EQ(hex.substr(2 * der), "00");
  std::string pasta = apoio::pastaTemporaria("pades-refazer");
  gravar(pasta + "/a.pdf", *r);
  auto sig = rodar({"pdfsig", "-nocert", pasta + "/a.pdf"});
  EXPECT_NE(sig.texto.find("Signature is Valid"), std::string::npos) << sig.texto;
  EXPECT_EQ(sig.texto.find("Signature #2"), std::string::npos);  // one signature only
}

// The signer's answer grows again whenever n does, so space enlarged for one pass is too small for
// the next. The third pass must be the last, and the sink must not have been called by then.
TEST(Refazer, EverLongerSignaturesStopAfterThreePassesWithNothingWritten) {
  auto d = pedido();
  auto espiao = std::make_shared<AssinanteEspiao>(d.Signer);
  // Adds 6000 bytes for each unit of n, for example 12000 when n is 2.
  espiao->mexer = [](std::string s, int n) { return s + std::string(size_t(n) * 6000, 'x'); };
  d.Signer = espiao;
  std::string entrada = pdfClassico();
  // Uses sign::Sign with its own reader, stream and sink instead of assinarPDF, because only the
  // sink can show whether something was written.
  auto leitor = sign::LeitorPDF::abrir(entrada);
  ASSERT_TRUE(leitor);
  std::istringstream in(entrada);
  int escritas = 0;
  sign::Destino destino = [&](std::string&) -> Resultado<void> {
    ++escritas;
    return {};
  };
  auto r = sign::Sign(in, destino, **leitor, d);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().msg.find("signature does not fit after 3 attempts"), std::string::npos) << r.error().msg;
  EXPECT_EQ(espiao->chamadas, 3);
  EXPECT_EQ(escritas, 0);
}

TEST(Refazer, ErrAssinaturaRefeitaIsOneValue) {
  EXPECT_EQ(sign::errAssinaturaRefeita().msg, "assinatura refeita com mais espaço");
  // Comparing addresses shows that each call returns the same object, not an equal copy.
  EXPECT_EQ(&sign::errAssinaturaRefeita(), &sign::errAssinaturaRefeita());
}

}  // namespace
