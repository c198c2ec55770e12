#pragma once
// One ONNX Runtime session of the page's image model: made from the model's bytes (with its
// weights as the in-memory file "pesos.bin"), run on fixed blocks, released in full.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"
#include "dictation/ort_api.hpp"

// The block: one float tensor [1, 1, 64, 160, 160]; "p" has as many floats, "l" as many bytes.
inline constexpr size_t iaBlocoValores = 1 * 1 * 64 * 160 * 160;
inline constexpr size_t iaBlocoBytes = iaBlocoValores * sizeof(float);

// What was opened: a request for the same identity opens nothing.
struct IaChave {
  std::string grafo;
  std::vector<std::string> pesos;
  int threads = 0;
  bool operator==(const IaChave&) const = default;
};

struct IaSessao {
  const OrtAPI* api = nullptr;  // every object below was made, and is released, through it
  OrtEnv* env = nullptr;
  OrtSession* ses = nullptr;
  OrtMemoryInfo* mem = nullptr;
  IaChave chave;
  int threads = 0;  // 0: the library chooses
  static constexpr const char* nomeX = "x";
  static constexpr const char* nomeP = "p";
  static constexpr const char* nomeL = "l";
  std::chrono::nanoseconds carregadaEm{};
  long long blocos = 0;
  std::chrono::nanoseconds tempoBlocos{};

  IaSessao() = default;
  IaSessao(const IaSessao&) = delete;
  IaSessao& operator=(const IaSessao&) = delete;
  ~IaSessao() { fechar(); }

  // x is read in place (no copy); p receives the output "p" as floats in the machine's order
  // (iaBlocoBytes), l the output "l" as one byte per value.
  Resultado<void> rodar(std::span<float> x, std::span<char> p, std::span<char> l);
  // Releases memory info, session and environment, in this order; a second call does nothing.
  void fechar();
};

// The session of the model's bytes; pesos, when given, are its external weights. The options
// are released on every path; a failure releases whatever was made before it.
Resultado<std::unique_ptr<IaSessao>> iaNovaSessao(const OrtAPI& api, std::string_view modelo,
                                                 std::optional<std::string_view> pesos, int threads,
                                                 bool semArena, bool semPadrao);
