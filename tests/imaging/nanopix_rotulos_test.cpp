// The label search on screenshots drawn at test time by python3-pil (DejaVu Sans on a textured
// background at 96, 120 and 144 DPI): labels cut from one screenshot are found in the others at
// every trial scale; flat, doubled and refused pictures give nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <filesystem>
#include <sstream>

#include "base/base64.hpp"
#include "imaging/nanopix_rotulos.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/imaging/apoio_telas.hpp"

namespace {

// The labels in the order of the screenshot's list, and whether each stands in the tabs' band.
struct Rotulo {
  const char* nome;
  std::size_t i;
  bool naFaixa;
};
constexpr Rotulo kPaciente{"Paciente", 0, true}, kCapturar{"Capturar", 1, true}, kPesquisar{"Pesquisar", 2, false};

std::string* pasta = nullptr;

struct Centro {
  double x, y;
};
// Where the generator measured each label's ink in the screenshot of that DPI, in pixels.
std::vector<Centro> centros(int dpi) {
  std::istringstream f(apoio::lerTudo(*pasta + "/tela_" + std::to_string(dpi) + ".txt"));
  std::vector<Centro> cs;
  std::string nome;
  Centro c{};
  while (f >> nome >> c.x >> c.y) cs.push_back(c);
  EXPECT_EQ(cs.size(), 3u);
  cs.resize(3);
  return cs;
}

ImagemCinza lerPgm(const std::string& nome) {
  ImagemCinza g = apoio::lerPgm(*pasta + "/" + nome);
  EXPECT_GT(g.larg, 0) << nome;
  return g;
}

NpPonto em(int dpi, const Rotulo& r) {
  auto c = centros(dpi)[r.i];
  return {int(c.x), int(c.y)};
}
NpPonto em144(const Rotulo& r) { return em(144, r); }

// The three labels cut from the screenshot of that DPI, each kept clear of the other two.
std::vector<NpRecorte> recortes(const ImagemCinza& tela, int dpi) {
  std::vector<NpRecorte> rs;
  const Rotulo todos[] = {kPaciente, kCapturar, kPesquisar};
  for (const Rotulo& r : todos) {
    std::vector<NpPonto> outros;
    for (const Rotulo& o : todos)
      if (&o != &r) outros.push_back(em(dpi, o));
    auto c = npRecortar(tela, em(dpi, r), dpi, outros);
    EXPECT_TRUE(c) << r.nome;
    rs.push_back(c.value_or(NpRecorte{}));
  }
  return rs;
}

NpReduzida reduzir(const ImagemCinza& g, double s) {
  return npReduzir(g, {0, 0}, {g.larg, g.alt}, int(g.larg * s), int(g.alt * s));
}

// The band of the tabs, or the left part of the window where the button stands.
NpRegiao regiaoDe(const Rotulo& r, const NpReduzida& img) {
  if (r.naFaixa) return {{0, 0}, {img.larg, img.alt / 3}};
  return {{0, 0}, {img.larg / 2, img.alt * 7 / 10}};
}

class Rotulos : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pasta = new std::string(apoio::pastaTemporaria("np-rotulos"));
    auto s = apoio::desenharTelas(*pasta);
    ASSERT_EQ(s.status, 0) << s.texto;
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*pasta);
    delete pasta;
    pasta = nullptr;
  }
};

TEST_F(Rotulos, CorteA144DpiTem120Por29ComAnconaNoMeio) {
  auto tela = lerPgm("tela_144.pgm");
  for (const NpRecorte& r : recortes(tela, 144)) {
    auto img = npRecorteImg(r.png);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->larg, 120);
    EXPECT_EQ(img->alt, 29);
    EXPECT_EQ(r.x, 60);
    EXPECT_EQ(r.y, 14);
  }
  // a neighbour on the same line closer than the half-width narrows the box; too narrow is refused
  const NpPonto perto[] = {{em144(kPaciente).x - 20, em144(kPaciente).y + 5}, {em144(kPaciente).x + 20, em144(kPaciente).y - 5}};
  EXPECT_FALSE(npRecortar(tela, em144(kPaciente), 144, perto));
}

TEST_F(Rotulos, AchaOsRotulosEmOutrasTelasEmCadaEscala) {
  // cut at 96 DPI, searched in the sharper screenshots reduced to every trial scale
  auto modelos = recortes(lerPgm("tela_96.pgm"), 96);
  const Rotulo todos[] = {kPaciente, kCapturar, kPesquisar};
  struct Caso {
    int dpi;
    double escala;
  };
  for (Caso c : {Caso{120, 1.0}, Caso{144, 0.86}, Caso{120, 0.93}, Caso{144, 1.07}, Caso{120, 1.15}, Caso{144, 1.0}}) {
    auto tela = lerPgm("tela_" + std::to_string(c.dpi) + ".pgm");
    auto onde = centros(c.dpi);
    // the automation reduces to 72 DPI; a further factor makes the labels appear at the trial scale
    double s = 0.75 * 96 / c.dpi * c.escala;
    auto img = reduzir(tela, s);
    double fx = double(img.larg) / tela.larg, fy = double(img.alt) / tela.alt;
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::string(todos[i].nome) + " a " + std::to_string(c.dpi) + " escala " + std::to_string(c.escala));
      // a window of the label's region around where it is, which keeps the suite cheap
      NpRegiao perto = regiaoDe(todos[i], img);
      int ex = int(onde[i].x * fx), ey = int(onde[i].y * fy);
      perto.min = {std::max(perto.min.x, ex - 12), std::max(perto.min.y, ey - 12)};
      perto.max = {std::min(perto.max.x, ex + 12), std::min(perto.max.y, ey + 12)};
      auto a = npAcharRotulo(img.larg, img.alt, img.valores, std::span(&modelos[i], 1), perto);
      ASSERT_TRUE(a);
      EXPECT_NEAR(a->escala, c.escala, 1e-9);
      EXPECT_NEAR(a->x, onde[i].x * fx, 1.0);
      EXPECT_NEAR(a->y, onde[i].y * fy, 1.0);
    }
  }
}

TEST_F(Rotulos, InvertidoAchadoDuploEPlanoRecusados) {
  auto modelos = recortes(lerPgm("tela_144.pgm"), 144);
  const double s = 0.5;
  // the inverted tab (light text on dark) is found by the dark-on-light picture
  auto inv = reduzir(lerPgm("invertida_144.pgm"), s);
  auto a = npAcharRotulo(inv.larg, inv.alt, inv.valores, std::span(&modelos[0], 1), regiaoDe(kPaciente, inv));
  ASSERT_TRUE(a);
  EXPECT_NEAR(a->x, centros(144)[0].x * s, 1.0);
  // the button twice in its region: no unambiguous match
  auto dupla = reduzir(lerPgm("dupla_144.pgm"), s);
  EXPECT_FALSE(npAcharRotulo(dupla.larg, dupla.alt, dupla.valores, std::span(&modelos[2], 1),
                             {{0, 0}, {dupla.larg, dupla.alt * 7 / 10}}));
  // ... while a region that holds one of them finds it
  auto b = npAcharRotulo(dupla.larg, dupla.alt, dupla.valores, std::span(&modelos[2], 1),
                         {{0, 0}, {dupla.larg / 2, dupla.alt * 7 / 10}});
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->x, centros(144)[2].x * s, 1.0);
  // a flat picture: no candidate at all
  std::vector<float> plano(std::size_t(300) * 150, 128.f);
  EXPECT_FALSE(npAcharRotulo(300, 150, plano, modelos, {{0, 0}, {300, 150}}));
  // a region away from every label: nothing (the tabs are not near the bottom)
  auto tela = reduzir(lerPgm("tela_144.pgm"), s);
  EXPECT_FALSE(npAcharRotulo(tela.larg, tela.alt, tela.valores, std::span(&modelos[0], 1),
                             {{0, tela.alt - 10}, {tela.larg, tela.alt}}));
  // bad templates are skipped, the good one still counts
  std::vector<NpRecorte> mistura{{"não é base64", 1, 1}, modelos[1]};
  EXPECT_TRUE(npAcharRotulo(tela.larg, tela.alt, tela.valores, mistura, regiaoDe(kCapturar, tela)));
}

TEST_F(Rotulos, LeitorDeModelosSoAceitaCinzaDe8Bits) {
  struct Caso {
    const char* arquivo;
    bool aceito;
  };
  for (Caso c : {Caso{"boa.png", true}, Caso{"cor.png", false}, Caso{"g16.png", false}, Caso{"estreita.png", false}}) {
    auto png = apoio::lerTudo(*pasta + "/" + c.arquivo);
    EXPECT_EQ(npRecorteImg(base64Codificar(png)).has_value(), c.aceito) << c.arquivo;
  }
  EXPECT_FALSE(npRecorteImg("@@@"));
  auto g = npRecorteImg(base64Codificar(apoio::lerTudo(*pasta + "/boa.png")));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->larg, 40);
  EXPECT_EQ(g->px, std::vector<std::uint8_t>(800, 100));
}

TEST(RotulosArit, CinzaReducaoETextoAparado) {
  ImagemRGBA rgba{2, 1, {255, 0, 0, 255, 10, 20, 30, 255}};
  EXPECT_EQ(npCinza(rgba).px, (std::vector<std::uint8_t>{76, 18}));
  // 3 columns into 2: boxes [0,1) and [1,3)
  ImagemCinza g{3, 1, {10, 20, 40}};
  EXPECT_EQ(npReduzir(g, {0, 0}, {3, 1}, 2, 1).valores, (std::vector<float>{10.f, 30.f}));
  // 2 columns into 3 (enlarging): every box is at least one pixel
  ImagemCinza d{2, 1, {10, 20}};
  EXPECT_EQ(npReduzir(d, {0, 0}, {2, 1}, 3, 1).valores, (std::vector<float>{10.f, 10.f, 20.f}));
  // text of 20 × 8 at (30, 10) inside a frame: the frame is a rule and is left out
  ImagemCinza t{80, 30, std::vector<std::uint8_t>(80 * 30, 200)};
  for (int x = 0; x < 80; ++x) t.px[x] = t.px[29 * 80 + x] = 0;
  for (int y = 12; y < 20; ++y)
    for (int x = 30; x < 50; x += 2) t.px[y * 80 + x] = 0;
  auto r = npSoTexto(t);
  EXPECT_EQ(r.dx, 27);
  EXPECT_EQ(r.dy, 9);
  EXPECT_EQ(r.img.larg, 48 - 27 + 4 + 1 - 1);
  EXPECT_EQ(r.img.alt, 19 - 9 + 4);
  // too little ink: unchanged
  ImagemCinza pouco{80, 30, std::vector<std::uint8_t>(80 * 30, 200)};
  pouco.px[15 * 80 + 40] = 0;
  auto p = npSoTexto(pouco);
  EXPECT_EQ(p.dx, 0);
  EXPECT_EQ(p.img.larg, 80);
}

}  // namespace

namespace {

// A textured label picture (blocks of 8 pixels, about half of them ink, no rules).
ImagemCinza texturaDeRotulo(int larg, int alt) {
  std::mt19937 g(11);
  ImagemCinza img{larg, alt, std::vector<std::uint8_t>(std::size_t(larg) * alt)};
  for (int y = 0; y < alt; y += 8)
    for (int x = 0; x < larg; x += 8) {
      std::uint8_t v = g() % 2 ? std::uint8_t(118 + g() % 20) : (g() % 2 ? 20 : 235);
      for (int yy = y; yy < std::min(y + 8, alt); ++yy)
        for (int xx = x; xx < std::min(x + 8, larg); ++xx) img.px[std::size_t(yy) * larg + xx] = v;
    }
  return img;
}

NpRecorte guardado(const ImagemCinza& img) { return {base64Codificar(npPngCinza(img)), img.larg / 2, img.alt / 2}; }

TEST(RotulosArit, EntreNotasProximasVenceAEscalaMaisPertoDeUm) {
  // A is B already shrunk to 0.93: B matches at 0.93 and A at 1, B a little better
  ImagemCinza b = texturaDeRotulo(60, 24);
  NpReduzida a93 = npReduzir(b, {0, 0}, {60, 24}, 56, 22);
  ImagemCinza a{56, 22, {}};
  for (float v : a93.valores) a.px.push_back(std::uint8_t(int(v + 0.5f)));
  // both come out 42 × 17 at their scales; the image holds a blend leaning to B
  NpReduzida tb = npReduzir(b, {0, 0}, {60, 24}, 42, 17), ta = npReduzir(a, {0, 0}, {56, 22}, 42, 17);
  const int W = 200, H = 80;
  std::vector<float> img(std::size_t(W) * H, 128.f);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 42; ++x)
      img[std::size_t(30 + y) * W + 50 + x] = 0.35f * ta.valores[std::size_t(y) * 42 + x] + 0.65f * tb.valores[std::size_t(y) * 42 + x];
  const NpRegiao tudo{{0, 0}, {W, H}};
  std::vector<NpRecorte> soB{guardado(b)}, soA{guardado(a)}, ambos{guardado(b), guardado(a)};
  auto rb = npAcharRotulo(W, H, img, soB, tudo);
  auto ra = npAcharRotulo(W, H, img, soA, tudo);
  auto r = npAcharRotulo(W, H, img, ambos, tudo);
  ASSERT_TRUE(rb && ra && r);
  EXPECT_DOUBLE_EQ(rb->escala, 0.93);
  EXPECT_DOUBLE_EQ(ra->escala, 1.0);
  EXPECT_DOUBLE_EQ(r->escala, 1.0);
}


TEST(RotulosArit, EscalaQueDeixaOModeloComMenosDeSeisColunasNaoEhTentada) {
  // A picture of noise stands in the image exactly as the scale 0.86 would shrink it. A picture 8
  // wide shrinks to 5 columns at that scale, too narrow to try; one 9 wide gives 6 and is found
  // there. No other scale comes close to noise of another size.
  std::mt19937 g(5);
  struct Caso {
    int larg;
    bool achado;
  };
  for (Caso c : {Caso{8, false}, Caso{9, true}}) {
    const int larg = c.larg;
    SCOPED_TRACE(larg);
    ImagemCinza ruido{larg, 24, {}};
    for (int i = 0; i < larg * 24; ++i) ruido.px.push_back(std::uint8_t(g() % 256));
    const int tw = int(larg * 0.75 * 0.86 + 0.5), th = int(24 * 0.75 * 0.86 + 0.5);
    NpReduzida t = npReduzir(ruido, {0, 0}, {larg, 24}, tw, th);
    const int W = 60, H = 40;
    std::vector<float> img(std::size_t(W) * H, 128.f);
    for (int y = 0; y < th; ++y)
      for (int x = 0; x < tw; ++x) img[std::size_t(12 + y) * W + 20 + x] = t.valores[std::size_t(y) * tw + x];
    std::vector<NpRecorte> modelo{guardado(ruido)};
    auto r = npAcharRotulo(W, H, img, modelo, {{0, 0}, {W, H}});
    if (!c.achado) {
      EXPECT_FALSE(r);
    } else {
      ASSERT_TRUE(r);
      EXPECT_DOUBLE_EQ(r->escala, 0.86);
      EXPECT_NEAR(r->x, 20 + tw * (larg / 2 + 0.5) / larg, 0.5);
    }
  }
}

}  // namespace
