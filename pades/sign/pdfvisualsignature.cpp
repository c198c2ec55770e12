// The signature's widget annotation, the page search and, for a visible signature, its
// appearance stream and the page's new version.
#include <fmt/format.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "pades/sign/contexto.hpp"

namespace sign {
namespace {

// Walks the tree depth first and lowers resta for each page passed over, so the page met while it
// is 1 is the one wanted. For page 3, the first two pages bring it down to 1 and the third is
// returned. The counter is shared by reference across branches, which makes the count run over the
// whole tree.
Resultado<ValorPDF> findPageByNumberRec(const ValorPDF& no, uint32_t& resta, int profundidade) {
  // a looping page tree must not loop the search
  if (profundidade > 64) return falha("page tree too deep");
  ValorPDF tipo = no.chave("Type");
  std::string t = tipo.tipo() == ValorPDF::Tipo::nome ? tipo.nome() : "";
  if (t == "Pages") {
    ValorPDF kids = no.chave("Kids");
    for (size_t i = 0; i < kids.tamanho(); ++i) {
      auto r = findPageByNumberRec(kids.item(i), resta, profundidade + 1);
      if (r || resta == 0) return r;
    }
  } else if (t == "Page") {
    if (resta == 1) return no;
    --resta;
  }
  // The text stays empty because findPageByNumber replaces it; inside the walk a failure just
  // sends the loop to the next kid.
  return falha("");
}

std::string deflate(std::string_view dados) {
  // The bound covers the worst case, so the output buffer cannot be too small; compress2 then sets
  // n to the real size for the trim.
  uLongf n = compressBound(uLong(dados.size()));
  std::string r(n, '\0');
  compress2(reinterpret_cast<Bytef*>(r.data()), &n, reinterpret_cast<const Bytef*>(dados.data()),
            uLong(dados.size()), Z_DEFAULT_COMPRESSION);
  r.resize(n);
  return r;
}

// An empty mascara means that there is no mask and that objeto holds no %MASCARA% mark to replace.
struct Imagem {
  uint32_t largura = 0, altura = 0;
  std::string objeto;  // the image XObject's content
  std::string mascara;  // the soft mask's content, PNG only
};

Resultado<Imagem> lerPNG(std::string_view png) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> c(spng_ctx_new(0), spng_ctx_free);
  if (!c) return falha("out of memory");
  // Set before the header is read, so an image with a side above 10000 pixels is refused before
  // memory is reserved for its pixels.
  spng_set_image_limits(c.get(), 10000, 10000);
  spng_set_png_buffer(c.get(), png.data(), png.size());
  spng_ihdr ihdr{};
  size_t n = 0;
  if (spng_get_ihdr(c.get(), &ihdr) || spng_decoded_image_size(c.get(), SPNG_FMT_RGBA8, &n))
    return falha("invalid PNG image");
  std::string rgba(n, '\0');
  if (spng_decode_image(c.get(), rgba.data(), n, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    return falha("invalid PNG image");
  std::string rgb, alfa;
  rgb.reserve(n / 4 * 3);
  alfa.reserve(n / 4);
  // A PDF image carries no alpha channel, so the pixels are split into colour and a grey mask: two
  // pixels, 8 bytes, give 6 and 2. The decode flag above has already turned PNG transparency
  // chunks into alpha.
  for (size_t i = 0; i + 3 < n; i += 4) rgb.append(rgba, i, 3), alfa += rgba[i + 3];
  Imagem im{ihdr.width, ihdr.height, {}, {}};
  std::string zr = deflate(rgb), za = deflate(alfa);
  im.mascara = fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace "
                           "/DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length {} >>\n"
                           "stream\n", im.largura, im.altura, za.size()) + za + "\nendstream";
  im.objeto = fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace "
                          "/DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length {}",
                          im.largura, im.altura, zr.size());
  // The mask's object number is not known yet; createAppearance puts it here after adding the
  // mask. The mark stands ahead of the compressed data, so a search from the start finds it first,
  // and Length counts only that data.
  im.objeto += "%MASCARA%";
  im.objeto += " >>\nstream\n" + zr + "\nendstream";
  return im;
}

// Walks the marker segments from just after the two-byte start marker and decodes no pixels,
// because the file itself is embedded.
Resultado<Imagem> lerJPEG(std::string_view jpg) {
  // the frame header gives the size and the number of components
  for (size_t i = 2; i + 9 < jpg.size();) {
    auto b = [&](size_t k) { return uint32_t(uint8_t(jpg[k])); };
    if (b(i) != 0xFF) return falha("invalid JPEG image");
    uint32_t marca = b(i + 1), tam = (b(i + 2) << 8) | b(i + 3);
    // C0 to CF are frame headers except for C4, C8 and CC, which carry no image size. In a frame
    // header the height comes before the width.
    if (marca >= 0xC0 && marca <= 0xCF && marca != 0xC4 && marca != 0xC8 && marca != 0xCC) {
      Imagem im{(b(i + 7) << 8) | b(i + 8), (b(i + 5) << 8) | b(i + 6), {}, {}};
      uint32_t comp = b(i + 9);
      const char* espaco = comp == 1 ? "/DeviceGray" : comp == 4 ? "/DeviceCMYK" : "/DeviceRGB";
      std::string z = deflate(jpg);
      // Readers undo the filters in the order listed, so the deflate layer comes off first and
      // leaves the JPEG for DCTDecode.
      im.objeto = fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace {} "
                              "/BitsPerComponent 8 /Filter [/FlateDecode /DCTDecode] /Length {} >>\n"
                              "stream\n", im.largura, im.altura, espaco, z.size()) + z + "\nendstream";
      return im;
    }
    // The length includes its own two bytes but not the marker's two: at 2 with a length of 16,
    // the next marker is at 20.
    i += 2 + tam;
  }
  return falha("invalid JPEG image");
}

// The name of an image format we do not draw, for the error.
std::string formatoImagem(std::string_view b) {
  if (b.starts_with("GIF8")) return "gif";
  if (b.starts_with("BM")) return "bmp";
  if (b.starts_with("II*") || b.starts_with("MM\0*")) return "tiff";
  if (b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "webp";
  return "unknown";
}

}  // namespace

Resultado<ValorPDF> findPageByNumber(uint32_t pagina, const ValorPDF& raiz) {
  // The walk counts down a copy, so the error can still name the page asked for.
  uint32_t resta = pagina;
  auto r = findPageByNumberRec(raiz, resta, 0);
  if (!r) return falha(fmt::format("page number {} not found", pagina));
  return r;
}

// Returns the widget's text without writing the widget itself, though a visible signature does add
// its appearance objects on the way. SignData.objectId must be set before the call, since /V
// points to it. The page's number is left in VisualSignData and the catalog's reference in
// CatalogData.
Resultado<std::string> SignContext::createVisualSignature(bool visivel, uint32_t pagina, double llx,
                                                          double lly, double urx, double ury) {
  std::string s = "<<\n  /Type /Annot\n  /Subtype /Widget\n";
  if (!visivel) {
    s += "  /Rect [0 0 0 0]\n";
  } else {
    s += fmt::format("  /Rect [{:f} {:f} {:f} {:f}]\n", llx, lly, urx, ury);
    auto ap = createAppearance(llx, lly, urx, ury);
    if (!ap) return falhaEnvolvida("failed to create appearance", ap.error());
    auto id = addObject(*ap);
    if (!id) return falhaEnvolvida("failed to add appearance object", id.error());
    s += fmt::format("  /AP << /N {} 0 R >>\n", *id);
  }
  ValorPDF raiz = PDFReader->trailer().chave("Root");
  CatalogData.RootString = fmt::format("{} {} R", raiz.numero(), raiz.geracao());
  ValorPDF paginas = raiz.chave("Pages");
  if (paginas.tipo() != ValorPDF::Tipo::nulo) {
    auto p = findPageByNumber(pagina, paginas);
    if (!p) return std::unexpected(p.error());
    VisualSignData.pageObjectId = p->numero();
    s += fmt::format("  /P {} {} R\n", p->numero(), p->geracao());
  }
  s += "  /F 132\n  /FT /Sig\n";
  // The count keeps the field names apart: with two signatures already present, the new field is
  // "Signature 3".
  s += "  /T " + pdfString(fmt::format("Signature {}", existingSignatures.size() + 1)) + "\n";
  s += fmt::format("  /V {} 0 R\n", SignData.objectId);
  s += ">>\n";
  return s;
}

// The result stands for the page's whole dictionary, so the old keys are copied along with the
// longer Annots list; a key left out here would be lost from the page.
Resultado<std::string> SignContext::createIncPageUpdate(uint32_t pagina, uint32_t widget) {
  ValorPDF raiz = PDFReader->trailer().chave("Root");
  auto p = findPageByNumber(pagina, raiz.chave("Pages"));
  if (!p) return std::unexpected(p.error());
  std::string s = "<<\n";
  bool temAnots = false;
  for (auto& k : p->chaves()) {
    ValorPDF v = p->chave(k);
    if (k == "Annots") {
      temAnots = true;
      // The list is written inside the page even when the old array was an object of its own, so
      // that object needs no new version.
      s += "  /Annots [\n";
      for (size_t i = 0; i < v.tamanho(); ++i) s += fmt::format("    {} 0 R\n", v.item(i).numero());
      s += fmt::format("    {} 0 R\n  ]\n", widget);
    } else if (k == "Parent" || k == "Contents") {
      s += "  /" + k + " ";
      serializeCatalogEntry(s, p->numero(), v);
      s += "\n";
    } else {
      // For an indirect value this text is its reference, so shared objects are pointed to and not
      // copied.
      s += "  /" + k + " " + v.textoLeitor() + "\n";
    }
  }
  if (!temAnots) s += fmt::format("  /Annots [{} 0 R]\n", widget);
  s += ">>\n";
  return s;
}

Resultado<std::string> SignContext::createAppearance(double llx, double lly, double urx, double ury) {
  double w = urx - llx, h = ury - lly;
  // Swapped corners give a negative width or height and are refused here too.
  if (w < 1 || h < 1) return falha("signature rectangle smaller than 1 unit");
  const auto& a = SignData.Appearance;
  std::string recursos, desenho;
  if (!a.Image.empty()) {
    Resultado<Imagem> im = a.Image.starts_with("\x89PNG") ? lerPNG(a.Image)
                           : a.Image.starts_with("\xFF\xD8") ? lerJPEG(a.Image)
                           : Resultado<Imagem>(falha("unsupported image format: " + formatoImagem(a.Image)));
    if (!im) return std::unexpected(im.error());
    if (!im->mascara.empty()) {
      // The mask is added before the image because the image's dictionary has to name its number.
      auto m = addObject(im->mascara);
      if (!m) return std::unexpected(m.error());
      auto p = im->objeto.find("%MASCARA%");
      im->objeto.replace(p, 9, fmt::format(" /SMask {} 0 R", *m));
    }
    auto id = addObject(im->objeto);
    if (!id) return std::unexpected(id.error());
    recursos += fmt::format(" /XObject << /Img {} 0 R >>", *id);
    // An image is drawn in a unit square, so the matrix stretches it to the full rectangle
    // whatever its proportions. q and Q keep that scale from reaching the text drawn later.
    desenho += fmt::format("q {:f} 0 0 {:f} 0 0 cm /Img Do Q\n", w, h);
  }
  if (a.Image.empty() || a.ImageAsWatermark) {
    const std::string& nome = SignData.Signature.Info.Name;
    // The width is estimated at half the font size per byte of the name. In a 200 by 50 box, 8
    // bytes keep the 40 allowed by the height and start at x = 20, while 20 bytes shrink to 20 and
    // start at 0. An empty name skips the division.
    double tam = h * 0.8;
    if (!nome.empty()) tam = std::min(tam, w / (double(nome.size()) * 0.5));
    double x = (w - double(nome.size()) * tam * 0.5) / 2;
    recursos += " /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> >>";
    desenho += fmt::format("BT 0.2 0.2 0.6 rg /F1 {:f} Tf {:f} {:f} Td {} Tj ET\n", tam, x,
                           (h - tam) / 2, pdfString(nome));
  }
  // The drawing ends with a line feed that Length counts, so endstream can follow it directly.
  return fmt::format("<< /Type /XObject /Subtype /Form /BBox [0 0 {:f} {:f}] /Resources <<{} >> "
                     "/Length {} >>\nstream\n",
                     w, h, recursos, desenho.size()) +
         desenho + "endstream";
}

}  // namespace sign
