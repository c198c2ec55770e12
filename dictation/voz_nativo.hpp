#pragma once
// The native dictation engine: a Whisper model set (encoder and merged decoder) on ONNX Runtime,
// greedy decoding in Portuguese without timestamps behind a fixed dental prompt.
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/erro.hpp"
#include "dictation/ort_api.hpp"
#include "dictation/voz_token.hpp"

struct VozEspeciais {
  int fim = -1, inicio = -1, pt = -1, transcrever = -1, semTempo = -1, antes = -1;
  int semFala = -1;  // "<|nospeech|>", else "<|nocaptions|>", else none
};

// One chunk's result.
struct VozResultado {
  std::string Texto;
  double Lp = 0;       // mean ln p per generated token (end token counted, divided by n + 1)
  double SemFala = 0;  // probability of the no-speech token at "<|startoftranscript|>"
  std::array<long long, 3> Ms{};  // ms of log-mel, encoder, decoder loop
  int N = 0;           // tokens left after the repetition cut
};

// A graph of our own that replaces one file of the set: the network alone, every weight an
// external-data reference into the downloaded file whose digest is sha256.
struct VozGrafoLevado {
  std::string sha256;
  std::string bytes;
};
// The graphs the program carries, for the encoder and the decoder. The program carries none: the
// graphs of the real model could not be made here, so the downloaded files run unchanged. Tests
// put their own.
std::array<std::optional<VozGrafoLevado>, 2>& vozGrafosLevados();

struct VozMotorNat {
  const OrtAPI* api = nullptr;  // every object below was made, and is released, through it
  OrtEnv* env = nullptr;
  OrtMemoryInfo* mem = nullptr;
  OrtSession* enc = nullptr;
  OrtSession* dec = nullptr;
  std::vector<std::string> decIn, decOut;
  VozTokenizador tok;
  int faixas = 0, cabecas = 0, dimC = 0;
  std::vector<int> prompt;
  VozEspeciais esp;
  std::vector<int> suprimir, suprimirIni;
  int threads = 1;
  bool janelaVar = false;  // the encoder runs our graph, which takes fewer than 3,000 frames
  std::chrono::nanoseconds carregouEm{};

  VozMotorNat() = default;
  VozMotorNat(const VozMotorNat&) = delete;
  VozMotorNat& operator=(const VozMotorNat&) = delete;
  ~VozMotorNat() { fechar(); }

  // One chunk of 16 kHz mono samples; only its first 30 s reach the encoder. Not reentrant.
  Resultado<VozResultado> transcrever(std::span<const float> amostras);
  // Releases encoder, decoder, memory info and environment, in this order; again, nothing.
  void fechar();
};

// The engine from the model folder; on any error whatever was made is released.
Resultado<std::unique_ptr<VozMotorNat>> vozNovoMotor(const OrtAPI& api, const std::string& pasta, int threads);

// The prompt's ids for the next chunk.
std::vector<int> promptAtual(const VozMotorNat& m);

// The derived graphs' names in the model folder.
inline constexpr const char* vozGrafoEncoder = "tavik-encoder.onnx";
inline constexpr const char* vozGrafoDecoder = "tavik-decoder.onnx";
