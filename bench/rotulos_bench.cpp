// The label search of the NanoPix clicks against OpenCV's matchTemplate (TM_CCOEFF_NORMED, through
// python3-opencv) on the same 1280 × 667 textured screenshot, the automation's regions and the
// same scaled templates, medians of repeated passes, printed as a ratio (goal: at most 4).
// Usage: bench_rotulos [passes]
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/medir.hpp"
#include "imaging/nanopix_rotulos.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/imaging/apoio_telas.hpp"

namespace {

// One call to npAcharRotulo: the crops to look for and the region of the reduced screenshot to
// look in.
struct Busca {
  std::vector<NpRecorte> recortes;
  NpRegiao regiao;
};

// Raw 32-bit floats with no header; the dimensions travel separately, in imagem.txt and
// buscas.txt.
void gravarF32(const std::string& caminho, const std::vector<float>& v) {
  std::ofstream(caminho, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 4));
}

}  // namespace

int main(int argc, char** argv) {
  int vezes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::string pasta = pastaDoBench("bench-rotulos");
  if (apoio::desenharTelas(pasta, "nanopix").status != 0) return 1;
  ImagemCinza tela = apoio::lerPgm(pasta + "/nanopix.pgm");
  std::map<std::string, NpPonto> ancoras;
  {
    std::istringstream f(apoio::lerTudo(pasta + "/nanopix.txt"));
    std::string n;
    NpPonto p;
    while (f >> n >> p.x >> p.y) ancoras[n] = p;
  }
  // texture over NanoPix's flat background, so that the flatness gates let most windows through
  std::mt19937 g(7);
  for (int y = 0; y < tela.alt; y += 4)
    for (int x = 0; x < tela.larg; x += 4) {
      // One grey from 170 to 219 for each 4 × 4 block, applied only to pixels of exactly 240, so
      // the drawn text and borders stay as they were. The fixed seed repeats the same texture in
      // every run.
      std::uint8_t v = std::uint8_t(170 + g() % 50);
      for (int yy = y; yy < std::min(y + 4, tela.alt); ++yy)
        for (int xx = x; xx < std::min(x + 4, tela.larg); ++xx)
          if (tela.px[std::size_t(yy) * tela.larg + xx] == 240) tela.px[std::size_t(yy) * tela.larg + xx] = v;
    }
  // Cuts from the screenshot after it has been textured, so the crops carry the same background as
  // the image searched.
  auto corte = [&](const char* n) { return *npRecortar(tela, ancoras[n], 144, {}); };
  NpReduzida img = npReduzir(tela, {0, 0}, {tela.larg, tela.alt}, 1280, 667);
  const int W = img.larg, H = img.alt;
  // Regions are in reduced pixels: for 1280 × 667, "Pesquisar" is sought in the left 640 columns
  // and top 466 rows, the others in the top 113 rows. "Paciente" has its crop twice, which doubles
  // its templates.
  std::vector<Busca> buscas{{{corte("Paciente"), corte("Paciente")}, {{0, 0}, {W, 113}}},
                            {{corte("Pesquisar")}, {{0, 0}, {W / 2, H * 7 / 10}}},
                            {{corte("Capturar")}, {{0, 0}, {W, 113}}}};

  // the same crops and scaled templates for OpenCV
  gravarF32(pasta + "/imagem.f32", img.valores);
  std::ofstream(pasta + "/imagem.txt") << W << " " << H;
  std::ofstream lista(pasta + "/buscas.txt");
  int n = 0;
  for (const Busca& b : buscas)
    for (const NpRecorte& r : b.recortes) {
      NpSoTexto t = npSoTexto(*npRecorteImg(r.png));
      for (double s : {1.0, 0.93, 1.07, 0.86, 1.15}) {
        // Adding 0.5 before the cut rounds to nearest: a text 100 pixels wide at s = 0.93 gives
        // 69.75, so 70.
        int tw = int(t.img.larg * (0.75 * s) + 0.5), th = int(t.img.alt * (0.75 * s) + 0.5);
        // Moves the crop's point into the scaled template: subtract the trimmed margin, take the
        // pixel's centre, then scale. With 40 left of 100 pixels and tw = 75, 75 × 40.5 / 100
        // gives 30.
        int ix = int(tw * (r.x - t.dx + 0.5) / t.img.larg), iy = int(th * (r.y - t.dy + 0.5) / t.img.alt);
        // First and last left edge that keep the point in the region and the template inside the
        // image. For a region 0 to 1280, ix = 30 and tw = 75, that is 0 to min(1250, 1205) = 1205.
        int j0 = std::max(0, b.regiao.min.x - ix), j1 = std::min(b.regiao.max.x - ix, W - tw);
        int m0 = std::max(0, b.regiao.min.y - iy), m1 = std::min(b.regiao.max.y - iy, H - th);
        if (j1 < j0 || m1 < m0) continue;
        std::string arq = "t" + std::to_string(n++) + ".f32";
        gravarF32(pasta + "/" + arq, npReduzir(t.img, {0, 0}, {t.img.larg, t.img.alt}, tw, th).valores);
        // The rectangle reaches j1 + tw so that matchTemplate tries exactly the positions j0 to
        // j1: a width of 1280 with a template of 75 gives 1,206 of them.
        lista << j0 << " " << m0 << " " << j1 + tw << " " << m1 + th << " " << arq << " " << tw << " " << th << "\n";
      }
    }
  // Closed here so that the whole list is on disk before the Python process reads it.
  lista.close();

  int achados = 0;
  double nosso = medianaDe(
      [&] {
        auto t0 = std::chrono::steady_clock::now();
        // Reset in each pass, so the check below sees the last pass's count and not a sum.
        achados = 0;
        for (const Busca& b : buscas) achados += npAcharRotulo(W, H, img.valores, b.recortes, b.regiao).has_value();
        return segundosDesde(t0) * 1000;
      },
      vezes);
  auto s = apoio::rodar({apoio::python3(), std::string(TAVIK_FONTES) + "/bench/rotulos_opencv.py", pasta,
                         std::to_string(vezes)});
  // Each of the three searches must find its label, or the time would be that of a search that
  // failed.
  if (s.status != 0 || achados != 3) {
    std::fprintf(stderr, "falhou (achados %d): %s\n", achados, s.texto.c_str());
    return 1;
  }
  // The script's output is read as a number of milliseconds, the unit of nosso.
  double ref = std::atof(s.texto.c_str());
  std::printf("rótulos 1280 × 667, %d buscas: npAcharRotulo %.1f ms, OpenCV matchTemplate %.1f ms, razão %.2f "
              "(meta: até 4)\n",
              n, nosso, ref, nosso / ref);
  // n counts the scaled templates written, not the three calls; a scale with no valid position
  // isn't in it.
  naTabela("npAcharRotulo", "OpenCV matchTemplate", Meta::ate, 4, nosso / ref);
  std::filesystem::remove_all(pasta);
  return 0;
}
