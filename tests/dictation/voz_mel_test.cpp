// The log-mel front end against numpy computing the same formulas with an FFT, on speech spoken
// by espeak-ng, white noise and clicks; and the edge cases of its frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "dictation/voz_mel.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace {
std::vector<float> lerF32(const std::string& caminho) {
  std::string b = apoio::lerTudo(caminho);
  std::vector<float> v(b.size() / 4);
  std::memcpy(v.data(), b.data(), v.size() * 4);
  return v;
}

void gravarF32(const std::string& caminho, const std::vector<float>& v) {
  std::ofstream(caminho, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 4));
}

// Speech by espeak-ng, as 16 kHz mono float samples by sox.
std::vector<float> fala(const std::string& pasta, const std::string& texto) {
  std::string wav = pasta + "/fala.wav", f32 = pasta + "/fala.f32";
  if (apoio::rodar({"espeak-ng", "-v", "pt-br", "-w", wav, texto}).status != 0) return {};
  if (apoio::rodar({"sox", wav, "-r", "16000", "-c", "1", "-b", "32", "-e", "floating-point", "-t", "raw", f32}).status)
    return {};
  return lerF32(f32);
}
}  // namespace

TEST(LogMel, IgualAoNumpy) {
  std::string pasta = apoio::pastaTemporaria("mel");
  std::mt19937 gen(7);
  std::normal_distribution<float> normal(0, 0.3f);
  std::vector<float> ruido(123457);
  for (auto& s : ruido) s = normal(gen);
  std::vector<float> clique(48000, 0.0f), cliqueNoInicio(3000, 0.0f);
  clique[24000] = 1.0f;
  cliqueNoInicio[1] = 0.9f;  // the first frame reflects it to the left of sample 0
  std::vector<float> voz = fala(pasta, "O paciente tem uma cárie no dente trinta e seis, com pulpite.");
  ASSERT_GT(voz.size(), 16000u) << "espeak-ng e sox fazem a fala";

  struct Caso {
    const char* nome;
    const std::vector<float>* sinal;
  } casos[] = {{"fala", &voz}, {"ruído branco", &ruido},
               {"um clique", &clique}, {"clique na amostra 1", &cliqueNoInicio}};
  // one run of numpy for every signal and band count
  std::vector<std::string> args = {apoio::python3(), std::string(TAVIK_FONTES) + "/tests/dictation/mel_numpy.py"};
  for (size_t i = 0; i < std::size(casos); ++i) {
    gravarF32(pasta + "/x" + std::to_string(i) + ".f32", *casos[i].sinal);
    args.push_back(pasta + "/x" + std::to_string(i) + ".f32");
  }
  ASSERT_EQ(apoio::rodar(args).status, 0);
  for (size_t i = 0; i < std::size(casos); ++i) {
    const auto& c = casos[i];
    for (int faixas : {80, 128}) {
      SCOPED_TRACE(testing::Message() << c.nome << ", " << faixas << " faixas");
      auto esperado = lerF32(pasta + "/x" + std::to_string(i) + ".f32." + std::to_string(faixas));
      auto mel = logMel(*c.sinal, faixas);
      ASSERT_EQ(mel.size(), size_t(faixas) * melQuadros);
      ASSERT_EQ(esperado.size(), mel.size());
      float pior = 0;
      for (size_t i = 0; i < mel.size(); ++i) pior = std::max(pior, std::abs(mel[i] - esperado[i]));
      EXPECT_LE(pior, 1e-4f);
    }
  }
}

TEST(LogMel, CasosDosQuadros) {
  // no samples: every value is (−10 + 4) × 0.25
  for (float v : logMel({}, 80)) ASSERT_EQ(v, -1.5f);

  // 160 samples: only the first frames hold sound; from frame 3 on, the floor
  std::vector<float> curto(160);
  for (int i = 0; i < 160; ++i) curto[i] = 0.5f * std::sin(0.3f * i);
  auto m = logMel(curto, 80);
  float chao = m[3];
  for (int b = 0; b < 80; ++b) {
    for (int t = 3; t < melQuadros; ++t) ASSERT_EQ(m[size_t(b) * melQuadros + t], chao) << b << " " << t;
  }
  bool acima = false;
  for (int b = 0; b < 80; ++b) acima |= m[size_t(b) * melQuadros] > chao;
  EXPECT_TRUE(acima);

  // 480,000 samples and more: what lies past 30 s changes nothing
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> trinta(480000);
  for (auto& s : trinta) s = u(gen);
  std::vector<float> mais = trinta;
  for (int i = 0; i < 120000; ++i) mais.push_back(u(gen));
  EXPECT_TRUE(logMel(trinta, 128) == logMel(mais, 128));

  // a loud click: nothing lies more than 8 (2 after scaling) below the loudest value
  std::vector<float> clique(16000);
  clique[8000] = 1;
  auto c = logMel(clique, 80);
  float maior = *std::max_element(c.begin(), c.end());
  EXPECT_FLOAT_EQ(*std::min_element(c.begin(), c.end()), maior - 2);
}

TEST(LogMel, TabelasPorNumeroDeFaixas) {
  auto a = melPreparar(80), b = melPreparar(128);
  EXPECT_NE(a, b);
  EXPECT_EQ(melPreparar(80), a) << "built once";
  EXPECT_EQ(a->filtros.size(), 80u * melBins);
  EXPECT_EQ(b->filtros.size(), 128u * melBins);
  EXPECT_DOUBLE_EQ(a->jan[0], 0.0);
  EXPECT_DOUBLE_EQ(a->jan[200], 1.0);
}
