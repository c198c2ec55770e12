#pragma once
// The native dictation engine: a Whisper model set (encoder and merged decoder) on ONNX Runtime,
// greedy decoding in Portuguese without timestamps behind a fixed dental prompt.
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"
#include "dictation/ort_api.hpp"
#include "dictation/voz_token.hpp"

// The fixed dental prompt the decoder starts from; learned terms may follow it.
inline constexpr std::string_view vozPromptTexto =
    " Ditado odontológico: dente 36, pulpite irreversível, periapical, mesiovestibular, "
    "distovestibular, odontometria, hipoclorito de sódio, hidróxido de cálcio, MTA, ionômero de "
    "vidro, mobilidade grau 1, lima K 25, sondagem, ibuprofeno, dipirona, amoxicilina, nimesulida, "
    "dexametasona, 500 mg, de 8 em 8 horas.";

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
  // The prompt with the learned terms, and the terms it was made for (joined by U+0000).
  std::optional<std::string> promptChave;
  std::vector<int> promptCom;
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

// The prompt's ids for the next chunk: the fixed prompt and the learned terms, at most 200 ids
// (voz_aprende.cpp). Runs under the engine's lock, then takes the learned corrections' own.
std::vector<int> promptAtual(VozMotorNat& m);

// The derived graphs' names in the model folder.
inline constexpr const char* vozGrafoEncoder = "tavik-encoder.onnx";
inline constexpr const char* vozGrafoDecoder = "tavik-decoder.onnx";
