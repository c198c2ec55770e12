#pragma once
// Screenshots drawn by python3-pil for the label search (tests/imaging/telas_rotulos.py).
#include <fstream>
#include <string>

#include "imaging/nanopix_rotulos.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio {

// Draws the pictures into pasta; modo "nanopix" draws NanoPix's maximised window instead.
inline Saida desenharTelas(const std::string& pasta, const std::string& modo = "") {
  std::vector<std::string> args{python3(), std::string(TAVIK_FONTES) + "/tests/imaging/telas_rotulos.py", pasta};
  if (!modo.empty()) args.push_back(modo);
  return rodar(args);
}

// A binary PGM of 8-bit grey; an empty picture when it cannot be read.
inline ImagemCinza lerPgm(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::string p5;
  int maximo = 0;
  ImagemCinza g;
  f >> p5 >> g.larg >> g.alt >> maximo;
  f.get();
  if (p5 != "P5" || maximo != 255 || g.larg <= 0 || g.alt <= 0) return {};
  g.px.resize(std::size_t(g.larg) * g.alt);
  f.read(reinterpret_cast<char*>(g.px.data()), std::streamsize(g.px.size()));
  return f ? g : ImagemCinza{};
}

inline ImagemRGBA rgbaDe(const ImagemCinza& g) {
  ImagemRGBA r{g.larg, g.alt, std::vector<std::uint8_t>(g.px.size() * 4, 255)};
  for (std::size_t i = 0; i < g.px.size(); ++i) r.px[4 * i] = r.px[4 * i + 1] = r.px[4 * i + 2] = g.px[i];
  return r;
}

}  // namespace apoio
