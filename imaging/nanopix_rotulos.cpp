/*
 * Cuts grey label pictures around a taught point and later finds them in a picture of the window.
 * A cut is reduced to 96 DPI and kept as a Base64 PNG; the search decodes it, trims it to its text
 * and slides it over the image at five scales. Each position gets a normalised correlation score,
 * with summed tables giving the brightness and contrast of its window from four corners. The
 * results of the different labels and scales then compete, and one is returned only if no distant
 * position scores close to the best.
 */
#include "imaging/nanopix_rotulos.hpp"

#include <spng.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "base/log.hpp"
#include "base/base64.hpp"

namespace {

// Factors on the expected label size; when scores are nearly equal, npAcharRotulo prefers the one
// nearest to 1.
constexpr std::array<double, 5> npEscalas{1.0, 0.93, 1.07, 0.86, 1.15};

// The best position of one label at one scale: nota is its score, seg the best score away from it,
// x and y the anchor in the searched image, f the scale.
struct Achado {
  double nota, seg, x, y, f;
};

using Ctx = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

// The vertex of the parabola through (−1, l), (0, c), (1, r), kept within half a pixel.
double parabola(double l, double c, double r) {
  // The second difference is negative only at a peak; a flat or hollow run gives no shift. With l
  // = 0.80, c = 0.90, r = 0.86, u is −0.14 and the vertex lies at about +0.21.
  double u = l - 2 * c + r;
  if (u >= 0) return 0;
  return std::clamp((l - r) * 0.5 / u, -0.5, 0.5);
}

// Σ t·i over the template's window, in 32-bit floats, for one position (near the edges of the map).
// The search's arrays are written by no other thread while it reads them, so the thread checker is
// kept out of these loops (it would make the sanitizer runs of the search many times slower).
__attribute__((no_sanitize("thread"))) float correlacao(const float* t, const float* i, int tw, int th, int W) {
  // The template's rows are packed tw apart while the image's are W apart, hence the two different
  // steps per row.
  float c = 0;
  for (int v = 0; v < th; ++v, t += tw, i += W)
    for (int u = 0; u < tw; ++u) c += t[u] * i[u];
  return c;
}

// The same sum for kBloco neighbouring positions of one row at once: each template value is read
// once for all of them and the running sums stay in vector registers, which is where the search
// spends its time. Inlined into each form below, so that each is compiled for its own instructions.
constexpr int kBloco = 32;
[[gnu::always_inline]] __attribute__((no_sanitize("thread"))) inline void somarBloco(const float* t, const float* i,
                                                                                     int tw, int th, int W,
                                                                                     float* saida) {
  float s[kBloco] = {};
  for (int v = 0; v < th; ++v, t += tw, i += W)
    for (int u = 0; u < tw; ++u) {
      const float tv = t[u];
      const float* p = i + u;
      for (int k = 0; k < kBloco; ++k) s[k] += tv * p[k];
    }
  for (int k = 0; k < kBloco; ++k) saida[k] = s[k];
}

// Wider vector units are used where the processor has them, asked once at run time: a choice left
// to the loader (multiversioned functions) exists only where the loader makes it.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define NP_VETORES_LARGOS 1
// May be called only after the processor check in correlacoes; elsewhere its instructions could be
// illegal.
__attribute__((target("arch=x86-64-v3"), no_sanitize("thread"))) void correlacoesLargas(const float* t, const float* i,
                                                                                        int tw, int th, int W,
                                                                                        float* saida) {
  somarBloco(t, i, tw, th, W, saida);
}
#endif

__attribute__((no_sanitize("thread"))) void correlacoes(const float* t, const float* i, int tw, int th, int W,
                                                        float* saida) {
#ifdef NP_VETORES_LARGOS
  static const bool largos = __builtin_cpu_supports("x86-64-v3");
  if (largos) return correlacoesLargas(t, i, tw, th, W, saida);
#endif
  somarBloco(t, i, tw, th, W, saida);
}

// Slides one label at one scale over the allowed positions. S and Q must be the (W+1) × (H+1)
// summed tables of img and of its squares.
std::optional<Achado> buscarEscala(int W, int H, std::span<const float> img, const std::vector<double>& S,
                                   const std::vector<double>& Q, const ImagemCinza& t, double ax, double ay,
                                   double s, const NpRegiao& regiao) {
  int cw = t.larg, ch = t.alt;
  // 0.75 takes the 96 DPI label to the image's 72 DPI, and 0.5 rounds. A label 80 wide at scale
  // 0.93 gives 55.8, so tw is 56.
  int tw = int(cw * (0.75 * s) + 0.5), th = int(ch * (0.75 * s) + 0.5);
  if (tw < 6 || th < 4 || tw > W || th > H) return std::nullopt;
  NpReduzida r = npReduzir(t, {0, 0}, {cw, ch}, tw, th);
  const double n = double(tw) * th;
  double media = 0;
  for (float v : r.valores) media += v;
  const float m = float(media / n);
  double E = 0;
  for (float& v : r.valores) {
    // Once its mean is removed the template sums to zero, so a window's own brightness drops out
    // of the correlation and needs no correction later.
    v -= m;
    E += double(v) * v;
  }
  if (E < 4 * n) return std::nullopt;  // a picture with almost no contrast
  // The centre of the anchor pixel, carried into the reduced template. With cw = 80, tw = 56 and
  // ax = 40 it is 28.35; the whole part bounds the search and the fraction returns in the final
  // position.
  double hx = tw * (ax + 0.5) / cw, hy = th * (ay + 0.5) / ch;
  int ix = int(hx), iy = int(hy);
  // Positions are those of the template's top left corner, so the region, which speaks of the
  // anchor, is shifted by ix and iy. The caps W − tw and H − th keep the last window inside the
  // image.
  int j0 = std::max(0, regiao.min.x - ix), j1 = std::min(regiao.max.x - ix, W - tw);
  int m0 = std::max(0, regiao.min.y - iy), m1 = std::min(regiao.max.y - iy, H - th);
  if (j1 < j0 || m1 < m0) return std::nullopt;
  const int mw = j1 - j0 + 1, mh = m1 - m0 + 1;
  // Positions skipped for lack of contrast keep 0 and so never count as rivals.
  std::vector<float> mapa(std::size_t(mw) * mh, 0.f);
  const std::size_t w1 = std::size_t(W) + 1;
  double melhor = -1;
  int bc = 0, br = 0;
  // Raw sums of one row. With mw = 70 the blocks start at 0, 32 and 38, so positions 38 to 63 are
  // computed twice and overwritten with the same sums.
  std::vector<float> corr(static_cast<std::size_t>(mw));
  for (int i = 0; i < mh; ++i) {
    const int lin = m0 + i;
    const float* linha = &img[std::size_t(lin) * W + j0];
    // whole blocks, the last one moved back to end at the row's last position (windows never
    // reach past the image); a row narrower than a block goes position by position
    if (mw >= kBloco)
      for (int j = 0; j < mw; j += kBloco) correlacoes(r.valores.data(), linha + std::min(j, mw - kBloco), tw, th, W,
                                                       &corr[std::size_t(std::min(j, mw - kBloco))]);
    else
      for (int j = 0; j < mw; ++j) corr[std::size_t(j)] = correlacao(r.valores.data(), linha + j, tw, th, W);
    for (int j = 0; j < mw; ++j) {
      const int col = j0 + j;
      auto soma = [&](const std::vector<double>& I) {
        // Sum over the window from four corners; the tables' extra zero row and column spare a
        // special case at the edges.
        return I[(lin + th) * w1 + col + tw] - I[lin * w1 + col + tw] - I[(lin + th) * w1 + col] + I[lin * w1 + col];
      };
      double s1 = soma(S), s2 = soma(Q);
      // The window's squared deviation from its own mean. For the values 1, 3, 1, 3 it is 20 −
      // 64/4 = 4.
      double V = s2 - s1 * s1 / n;
      // A variance under 4, that is, a deviation under 2 grey levels, is too flat to score;
      // dividing by it would inflate noise.
      if (V < 4 * n) continue;
      // The absolute value lets a label with light and dark exchanged match as well.
      float nota = float(std::abs(double(corr[std::size_t(j)])) / std::sqrt(V * E));
      mapa[std::size_t(i) * mw + j] = nota;
      if (nota > melhor) {
        melhor = nota;
        bc = j;
        br = i;
      }
    }
  }
  // Also covers the case where no window had enough contrast, since melhor is then still −1.
  if (melhor < 0.8) return std::nullopt;
  // Neighbours of the peak score high by mere overlap, so rivals count only beyond half a template
  // in either direction: with tw = 56, more than 28 columns away, or more than th / 2 rows.
  double seg = 0;
  for (int i = 0; i < mh; ++i)
    for (int j = 0; j < mw; ++j)
      if (std::abs(j - bc) > tw / 2 || std::abs(i - br) > th / 2) seg = std::max(seg, double(mapa[std::size_t(i) * mw + j]));
  auto em = [&](int i, int j) { return double(mapa[std::size_t(i) * mw + j]); };
  // Refined below one pixel only where both neighbours exist; a peak on the map's border keeps its
  // whole position.
  double ox = (bc > 0 && bc < mw - 1) ? parabola(em(br, bc - 1), em(br, bc), em(br, bc + 1)) : 0;
  double oy = (br > 0 && br < mh - 1) ? parabola(em(br - 1, bc), em(br, bc), em(br + 1, bc)) : 0;
  return Achado{em(br, bc), seg, j0 + bc + ox + hx, m0 + br + oy + hy, s};
}

}  // namespace

ImagemCinza npCinza(const ImagemRGBA& img) {
  ImagemCinza g{img.larg, img.alt, std::vector<std::uint8_t>(std::size_t(img.larg) * img.alt)};
  for (std::size_t i = 0; i < g.px.size(); ++i) {
    const std::uint8_t* p = &img.px[4 * i];
    // The weights add up to 1000, so white stays 255 and the result fits a byte; alpha is ignored.
    g.px[i] = std::uint8_t((299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000);
  }
  return g;
}

NpReduzida npReduzir(const ImagemCinza& src, NpPonto de, NpPonto ate, int larg, int alt) {
  NpReduzida r{larg, alt, {}};
  if (larg <= 0 || alt <= 0) return r;
  r.valores.resize(std::size_t(larg) * alt);
  // The rectangle must be non-empty and inside src, because its pixels are read without a bounds
  // check.
  const long long w = ate.x - de.x, h = ate.y - de.y;
  for (int i = 0; i < alt; ++i) {
    // Integer proportions tile the rows without gaps: 10 rows into 4 give 0–2, 2–5, 5–7 and 7–10,
    // ends excluded. At least one row is taken, so enlarging repeats rows instead of dividing by
    // zero.
    long long r0 = i * h / alt, r1 = std::max(r0 + 1, (i + 1) * h / alt);
    for (int j = 0; j < larg; ++j) {
      long long c0 = j * w / larg, c1 = std::max(c0 + 1, (j + 1) * w / larg);
      long long soma = 0;
      for (long long y = r0; y < r1; ++y) {
        const std::uint8_t* lin = &src.px[std::size_t(de.y + y) * src.larg + de.x];
        for (long long x = c0; x < c1; ++x) soma += lin[x];
      }
      r.valores[std::size_t(i) * larg + j] = float(soma) / float((r1 - r0) * (c1 - c0));
    }
  }
  return r;
}

std::string npPngCinza(const ImagemCinza& img) {
  Ctx c(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!c) return {};
  spng_set_option(c.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = std::uint32_t(img.larg);
  ihdr.height = std::uint32_t(img.alt);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  if (spng_set_ihdr(c.get(), &ihdr) ||
      spng_encode_image(c.get(), img.px.data(), img.px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
    return {};
  std::size_t n = 0;
  int erro = 0;
  // The buffer passes to the caller and is not released with the context, so it is copied and
  // freed here.
  void* buf = spng_get_png_buffer(c.get(), &n, &erro);
  if (!buf || erro) return {};
  std::string png(static_cast<const char*>(buf), n);
  std::free(buf);
  return png;
}

std::optional<NpRecorte> npRecortar(const ImagemCinza& src, NpPonto ponto, int dpi, std::span<const NpPonto> outros) {
  // An unknown DPI counts as 96. At 144, f is 1.5 and the cut reaches 90 pixels sideways and 22 up
  // and down.
  const double f = (dpi <= 0 ? 96 : dpi) / 96.0;
  const int x = ponto.x, y = ponto.y;
  int a = int(60 * f), b = int(15 * f);
  int esq = x - a, dir = x + a, topo = y - b, base = y + b;
  // Points at least 10 pixels (at 96 DPI) above or below limit the cut vertically, the rest
  // sideways: a neighbour 80 to the right on the same row stops it at +40. outros must not hold
  // ponto itself, since a distance of 0 would move the right edge onto the point and the cut would
  // be refused.
  for (const NpPonto& o : outros) {
    int dy = o.y - y;
    if (std::abs(dy) >= 10 * f) {
      if (dy < 0) topo = std::max(topo, y + dy / 2);
      else base = std::min(base, y + dy / 2);
    } else {
      int dx = o.x - x;
      if (dx < 0) esq = std::max(esq, x + dx / 2);
      else dir = std::min(dir, x + dx / 2);
    }
  }
  esq = std::max(esq, 0);
  topo = std::max(topo, 0);
  dir = std::min(dir, src.larg);
  base = std::min(base, src.alt);
  int larg = int((dir - esq) / f), alt = int((base - topo) / f);
  // Clipping by neighbours or by the picture's edge may leave too little to recognise, or push the
  // point outside; neither is stored.
  if (larg < 40 || alt < 12 || x < esq || x >= dir || y < topo || y >= base) return std::nullopt;
  NpReduzida r = npReduzir(src, {esq, topo}, {dir, base}, larg, alt);
  ImagemCinza g{larg, alt, std::vector<std::uint8_t>(r.valores.size())};
  for (std::size_t i = 0; i < g.px.size(); ++i) g.px[i] = std::uint8_t(int(r.valores[i] + 0.5f));
  std::string png = npPngCinza(g);
  if (png.empty()) return std::nullopt;
  // The point is kept relative to the cut and in its 96 DPI pixels, so picture and point scale
  // together later.
  return NpRecorte{base64Codificar(png), int((x - esq) / f), int((y - topo) / f)};
}

std::optional<ImagemCinza> npRecorteImg(std::string_view png64) {
  auto png = base64Decodificar(png64);
  if (!png) return std::nullopt;
  Ctx c(spng_ctx_new(0), spng_ctx_free);
  if (!c) return std::nullopt;
  spng_set_image_limits(c.get(), 1000, 1000);
  spng_set_png_buffer(c.get(), png->data(), png->size());
  spng_ihdr ihdr{};
  std::size_t n = 0;
  // Size n must equal width × height, one byte per pixel, because the decoder writes straight into
  // g.px.
  if (spng_get_ihdr(c.get(), &ihdr) || ihdr.color_type != SPNG_COLOR_TYPE_GRAYSCALE || ihdr.bit_depth != 8 ||
      ihdr.width < 8 || ihdr.height < 4 || ihdr.width > 1000 || ihdr.height > 1000 ||
      spng_decoded_image_size(c.get(), SPNG_FMT_PNG, &n) || n != std::size_t(ihdr.width) * ihdr.height)
    return std::nullopt;
  ImagemCinza g{int(ihdr.width), int(ihdr.height), std::vector<std::uint8_t>(n)};
  if (spng_decode_image(c.get(), g.px.data(), n, SPNG_FMT_PNG, 0)) return std::nullopt;
  return g;
}

NpSoTexto npSoTexto(const ImagemCinza& img) {
  const int w = img.larg, h = img.alt;
  const long long total = (long long)w * h;
  std::array<long long, 256> hist{};
  for (auto v : img.px) ++hist[v];
  int m = 0;
  // m becomes the median grey, which stands for the background as long as the text covers less
  // than half of the picture.
  for (long long acum = 0; m < 256; ++m) {
    acum += hist[m];
    if (2 * acum >= total) break;
  }
  // Ink is whatever differs from the background by more than 40, in either direction, so light
  // text on dark works too.
  auto tinta = [&](int x, int y) { return std::abs(int(img.px[std::size_t(y) * w + x]) - m) > 40; };
  std::vector<int> porLinha(h, 0), porColuna(w, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (tinta(x, y)) ++porLinha[y], ++porColuna[x];
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y) {
    // A row with ink on more than 70% of its width is taken for a frame or rule: at w = 100, 71
    // inked pixels drop it and 70 keep it. Columns follow the same rule against h.
    if (10LL * porLinha[y] > 7LL * w) continue;
    for (int x = 0; x < w; ++x) {
      if (10LL * porColuna[x] > 7LL * h || !tinta(x, y)) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  // Too little text, or none at all (x1 still −1), returns the whole picture with no offset.
  if (x1 - x0 < 12 || y1 - y0 < 5) return {img, 0, 0};
  // Leaves a margin of 3 pixels; the right and lower ends are exclusive, hence + 4.
  int cx0 = std::max(0, x0 - 3), cx1 = std::min(w, x1 + 4), cy0 = std::max(0, y0 - 3), cy1 = std::min(h, y1 + 4);
  ImagemCinza r{cx1 - cx0, cy1 - cy0, {}};
  r.px.reserve(std::size_t(r.larg) * r.alt);
  for (int y = cy0; y < cy1; ++y) {
    auto lin = img.px.begin() + std::ptrdiff_t(y) * w;
    r.px.insert(r.px.end(), lin + cx0, lin + cx1);
  }
  return {std::move(r), cx0, cy0};
}

std::optional<NpRotuloAchado> npAcharRotulo(int W, int H, std::span<const float> valores,
                                            std::span<const NpRecorte> recortes, NpRegiao regiao) {
  std::vector<Achado> achados;
  // Values that do not fill W × H exactly skip the search, and the call ends as not found.
  if (W > 0 && H > 0 && valores.size() == std::size_t(W) * H) {
    const std::size_t w1 = std::size_t(W) + 1;
    std::vector<double> S(w1 * (H + 1), 0.0), Q(w1 * (H + 1), 0.0);
    for (int y = 0; y < H; ++y) {
      double ls = 0, lq = 0;
      for (int x = 0; x < W; ++x) {
        double v = valores[std::size_t(y) * W + x];
        ls += v;
        lq += v * v;
        // Each cell is the row's running sum plus the cell above, which gives the total of
        // everything up and to the left.
        S[(y + 1) * w1 + x + 1] = S[y * w1 + x + 1] + ls;
        Q[(y + 1) * w1 + x + 1] = Q[y * w1 + x + 1] + lq;
      }
    }
    for (const NpRecorte& rc : recortes) {
      auto img = npRecorteImg(rc.png);
      if (!img) continue;
      NpSoTexto t = npSoTexto(*img);
      // The anchor moves with the trim and may turn negative when the point lies left of or above
      // the text.
      double ax = rc.x - t.dx, ay = rc.y - t.dy;
      for (double s : npEscalas)
        if (auto a = buscarEscala(W, H, valores, S, Q, t.img, ax, ay, s, regiao)) achados.push_back(*a);
    }
  }
  double topo = 0;
  for (const Achado& a : achados) topo = std::max(topo, a.nota);
  const Achado* escolhido = nullptr;
  // Among scores within 0.02 of the best, the scale closest to 1 wins: 0.94 at 1.00 beats 0.95 at
  // 1.07.
  for (const Achado& a : achados)
    if (a.nota >= topo - 0.02 && (!escolhido || std::abs(a.f - 1) < std::abs(escolhido->f - 1))) escolhido = &a;
  // The chosen match's rival must lie 0.15 or more under the best score. With a best of 0.95, a
  // rival at 0.78 is accepted, and one at 0.85 makes the label ambiguous.
  if (escolhido && escolhido->seg <= topo - 0.15) {
    logar("nanopix: rótulo achado (nota {:.2f}, segunda {:.2f}, escala {:.2f})", topo, escolhido->seg, escolhido->f);
    return NpRotuloAchado{escolhido->x, escolhido->y, escolhido->f};
  }
  logar("nanopix: rótulo não achado (melhor nota {:.2f}, segunda {:.2f}, {} achados; imagem {}x{}, região ({},{})-({},{}))",
        topo, escolhido ? escolhido->seg : 0.0, achados.size(), W, H, regiao.min.x, regiao.min.y, regiao.max.x,
        regiao.max.y);
  return std::nullopt;
}
