// Visible approval signatures: the widget on the page with an appearance drawing a PNG or JPEG
// image (made by poppler from the fixture itself) or the signer's name.
#include <gtest/gtest.h>

#include "tests/pades/apoio_pades.hpp"

using namespace apoio_pades;

namespace {

// The parameter says what the appearance draws. "png" and "jpeg" double as pdftoppm's format
// switch, while "nome" makes no image at all, so the text appearance is what gets signed.
class Visivel : public testing::TestWithParam<std::string> {};

TEST_P(Visivel, WidgetStandsOnThePageAndTheSignatureStaysValid) {
  std::string pasta = apoio::pastaTemporaria("pades-visivel");
  std::string entrada = pdfClassico();
  gravar(pasta + "/e.pdf", entrada);
  auto d = pedido();
  d.Appearance.Visible = true;
  d.Appearance.LowerLeftX = 40;
  d.Appearance.LowerLeftY = 40;
  d.Appearance.UpperRightX = 240;
  d.Appearance.UpperRightY = 100;
  if (GetParam() != "nome") {
    rodar({"pdftoppm", "-" + GetParam(), "-r", "12", "-singlefile", pasta + "/e.pdf", pasta + "/img"});
    // pdftoppm ends its JPEG files in .jpg, so that parameter cannot serve as the extension as it
    // stands.
    d.Appearance.Image = lerTudo(pasta + "/img." + (GetParam() == "jpeg" ? "jpg" : "png"));
    ASSERT_FALSE(d.Appearance.Image.empty());
  }
  auto r = sign::assinarPDF(entrada, d);
  ASSERT_TRUE(r) << r.error().msg;
  // Only the bytes after the original document are searched, so nothing already in the fixture can
  // satisfy the checks below.
  std::string upd = r->substr(entrada.size());
  EXPECT_NE(upd.find("  /Rect [40.000000 40.000000 240.000000 100.000000]\n  /AP << /N "), std::string::npos);
  EXPECT_NE(upd.find("\n3 0 obj\n"), std::string::npos);  // the page anew
  // A subsection of one entry starting at object 3: the page is replaced under its own number.
  EXPECT_NE(upd.find("\nxref\n3 1\n"), std::string::npos);
  gravar(pasta + "/a.pdf", *r);
  auto check = rodar({"qpdf", "--check", pasta + "/a.pdf"});
  EXPECT_EQ(check.status, 0) << check.texto;
  EXPECT_EQ(check.texto.find("WARNING"), std::string::npos) << check.texto;
  auto pagina = rodar({"qpdf", "--show-object=3", pasta + "/a.pdf"});
  // The searched text is 26 characters long (12, a line break, 4 spaces and 9), so stoul starts at
  // the first field's object number and stops at the space after it.
  size_t widget = std::stoul(upd.substr(upd.find("/AcroForm <<\n    /Fields [") + 26));
  EXPECT_NE(pagina.texto.find("/Annots [ " + std::to_string(widget) + " 0 R ]"), std::string::npos) << pagina.texto;
  auto sig = rodar({"pdfsig", "-nocert", pasta + "/a.pdf"});
  // -nocert leaves the certificate chain out, so only the signature over the bytes is judged.
  EXPECT_NE(sig.texto.find("Signature is Valid"), std::string::npos) << sig.texto;
  // poppler draws the page with the appearance on it
  EXPECT_EQ(rodar({"pdftoppm", "-png", "-r", "10", "-singlefile", pasta + "/a.pdf", pasta + "/desenho"}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Imagens, Visivel, testing::Values("png", "jpeg", "nome"));

TEST(VisivelRecusado, UnknownImageAndTinyRectangleFail) {
  auto d = pedido();
  d.Appearance.Visible = true;
  d.Appearance.UpperRightX = 100;
  d.Appearance.UpperRightY = 50;
  d.Appearance.Image = "GIF89a....";
  auto r = sign::assinarPDF(pdfClassico(), d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg,
            "failed to create visual signature: failed to create appearance: unsupported image format: gif");
  d.Appearance.Image.clear();
  // The image is cleared first, so that the rectangle alone can cause the second failure.
  d.Appearance.UpperRightY = 0.5;
  r = sign::assinarPDF(pdfClassico(), d);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().msg.find("smaller than 1 unit"), std::string::npos);
}

}  // namespace
