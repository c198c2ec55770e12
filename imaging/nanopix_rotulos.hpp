#pragma once
// Finding NanoPix's screen labels ("Paciente", "Pesquisar", "Capturar") in a picture of its window:
// grey conversion, area-average reduction, cutting a label picture around a taught point, trimming
// it to its text, and a normalised cross-correlation over a few scales that refuses flat areas and
// ambiguous matches. Plain pixel arrays only; nothing here knows of windows.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct NpPonto {
  int x = 0, y = 0;
  bool operator==(const NpPonto&) const = default;
};
// [min, max): the anchor of a label must lie inside it.
struct NpRegiao {
  NpPonto min, max;
};
// 8 bits per channel, row by row.
struct ImagemRGBA {
  int larg = 0, alt = 0;
  std::vector<std::uint8_t> px;
};
struct ImagemCinza {
  int larg = 0, alt = 0;
  std::vector<std::uint8_t> px;
};
// A label picture as stored: standard Base64 of an 8-bit grey PNG at 96 DPI, and the point
// clicked when it is found.
struct NpRecorte {
  std::string png;
  int x = 0, y = 0;
  bool operator==(const NpRecorte&) const = default;
};
struct NpReduzida {
  int larg = 0, alt = 0;
  std::vector<float> valores;
};
struct NpSoTexto {
  ImagemCinza img;
  int dx = 0, dy = 0;
};
struct NpRotuloAchado {
  double x = 0, y = 0, escala = 0;
};

ImagemCinza npCinza(const ImagemRGBA& img);
// The area average of [de, ate) of src, reduced to larg × alt.
NpReduzida npReduzir(const ImagemCinza& src, NpPonto de, NpPonto ate, int larg, int alt);
// The label around `ponto` of a screenshot taken at `dpi`, stopping halfway to the other points.
std::optional<NpRecorte> npRecortar(const ImagemCinza& src, NpPonto ponto, int dpi,
                                    std::span<const NpPonto> outros);
// Decodes a stored label picture: 8-bit grey only, 8 × 4 to 1000 × 1000.
std::optional<ImagemCinza> npRecorteImg(std::string_view png64);
// The picture cut to its text (frames and rules ignored), with the cut's offset.
NpSoTexto npSoTexto(const ImagemCinza& img);
// Searches the image (larg × alt grey values at 72 DPI) for any of the labels with its anchor
// inside `regiao`; the anchor's position and the scale that matched, or nothing when no label
// stands out unambiguously.
std::optional<NpRotuloAchado> npAcharRotulo(int larg, int alt, std::span<const float> valores,
                                            std::span<const NpRecorte> recortes, NpRegiao regiao);
// 8-bit grey PNG bytes (default compression); "" when encoding fails.
std::string npPngCinza(const ImagemCinza& img);
