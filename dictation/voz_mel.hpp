#pragma once
// The log-mel spectrogram the Whisper encoder takes: 30 s of 16 kHz mono audio, a 400-point
// periodic Hann window every 160 samples, the power spectrum by a direct DFT in double, a mel
// filter bank on the Slaney scale, base-10 log, an 8-unit dynamic range and (v + 4) / 4.
#include <memory>
#include <span>
#include <vector>

inline constexpr int melAmostras = 480000;  // 30 s at 16 kHz
inline constexpr int melJanela = 400;
inline constexpr int melPasso = 160;
inline constexpr int melBins = 201;  // 0 to 8,000 Hz in steps of 40 Hz
inline constexpr int melQuadros = 3000;

// Built once per band count and never changed after.
struct MelTabelas {
  int faixas = 0;
  // cos and sin of 2π((k·n) mod 400)/400, sample-major (n × 201 + k): the transform then runs
  // as a multiply-add over the bins, which the compiler vectorises while summing over the
  // samples in their order
  std::vector<double> cos, sin;
  std::vector<double> jan;      // w(n) = 0.5 − 0.5 cos(2πn/400)
  std::vector<double> filtros;  // faixas × 201, band-major
};

// The filter weights of the band count: unit-area triangles on the Slaney mel scale.
std::vector<double> melFiltros(int faixas);
// The tables of the band count, from the process-wide cache (built on first use).
std::shared_ptr<const MelTabelas> melPreparar(int faixas);
// faixas × 3,000 values, band-major (band b, frame t at b × 3,000 + t). Only the first 480,000
// samples count; fewer are padded with silence.
std::vector<float> logMel(std::span<const float> amostras, int faixas);
