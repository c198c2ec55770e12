#pragma once
// What the dictation engine's tests and benchmark share: the small Whisper-shaped set made once
// per process by voz_modelo.py, a model folder per case, speech by espeak-ng and sox, and a copy of
// the ONNX Runtime binding that counts the library objects alive and can make the n-th call fail.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "dictation/ort_api.hpp"
#include "dictation/voz_conjuntos.hpp"
#include "dictation/voz_nativo.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio_voz {

inline const std::string& conjunto() {
  struct Pasta {
    std::string caminho;
    ~Pasta() {
      std::error_code ec;
      if (!caminho.empty()) std::filesystem::remove_all(caminho, ec);
    }
  };
  static std::once_flag uma;
  static Pasta pasta;
  std::call_once(uma, [] {
    pasta.caminho = apoio::pastaTemporaria("voz-modelo");
    auto s = apoio::rodar({apoio::python3(), std::string(TAVIK_FONTES) + "/tests/dictation/voz_modelo.py", pasta.caminho});
    if (s.status != 0) pasta.caminho.clear();
  });
  return pasta.caminho;
}

// A model folder of its own whose decoder reads the scenario's table; the set's files are links.
inline std::string pastaModelo(const std::string& cenario, const std::string& decoder = "decoder_model_merged_q4.onnx") {
  namespace fs = std::filesystem;
  std::string p = apoio::pastaTemporaria("voz-" + cenario);
  const std::string& c = conjunto();
  for (const char* n : {"config.json", "generation_config.json", "tokenizer.json", "encoder_model_int8.onnx",
                        "encoder_model_int8.onnx_data"})
    fs::create_symlink(c + "/" + n, p + "/" + n);
  fs::create_symlink(c + "/" + decoder, p + "/decoder_model_merged_q4.onnx");
  fs::create_symlink(c + "/tabela-" + cenario + ".bin", p + "/tabela.bin");
  return p;
}

// Our encoder graph for any window, carried for the set's encoder digest (or another one).
inline void levarEncoder(bool mesmoDigest = true) {
  vozGrafosLevados()[vozEntradaEncoder] =
      VozGrafoLevado{mesmoDigest ? std::string(vozArquivosNat()[vozEntradaEncoder].sha256) : std::string(64, 'f'),
                     apoio::lerTudo(conjunto() + "/derivado-encoder.onnx")};
}

// Speech by espeak-ng as 16 kHz mono floats, cut or padded with silence to n samples.
inline std::vector<float> fala(size_t n) {
  static const std::vector<float> voz = [] {
    std::string p = apoio::pastaTemporaria("voz-fala");
    std::string wav = p + "/f.wav", f32 = p + "/f.f32";
    apoio::rodar({"espeak-ng", "-v", "pt-br", "-w", wav, "Paciente com dor no dente trinta e seis, pulpite irreversível."});
    apoio::rodar({"sox", wav, "-r", "16000", "-c", "1", "-b", "32", "-e", "floating-point", "-t", "raw", f32});
    std::string b = apoio::lerTudo(f32);
    std::vector<float> v(b.size() / 4);
    std::memcpy(v.data(), b.data(), v.size() * 4);
    std::filesystem::remove_all(p);
    return v;
  }();
  std::vector<float> v(n, 0.0f);
  std::copy_n(voz.begin(), std::min(n, voz.size()), v.begin());
  return v;
}

// The binding with its object-making and releasing entries counted.
struct Contador {
  static inline OrtAPI real;
  static inline std::atomic<long> vivos{0};     // objects made and not yet released
  static inline std::atomic<long> soltos{0};    // release calls that released something
  static inline std::atomic<long> chamadas{0};  // counted making calls so far
  static inline long falharEm = 0;              // the call that fails (1-based), 0 for none
  static inline std::vector<size_t> saidasPedidas;  // outputs asked, per Run

  static OrtStatus* falhou() {
    if (falharEm == 0 || ++chamadas != falharEm) return nullptr;
    return real.entrada<0>()(1, "falha injetada");
  }
  template <size_t I, class F = typename ort::Entrada<I>::F>
  struct Cria;
  template <size_t I, class... A>
  struct Cria<I, OrtStatus* (*)(A...)> {
    static OrtStatus* f(A... a) {
      if (OrtStatus* s = falhou()) return s;
      OrtStatus* s = real.entrada<I>()(a...);
      if (!s) ++vivos;
      return s;
    }
  };
  template <size_t I, class F = typename ort::Entrada<I>::F>
  struct Solta;
  template <size_t I, class H>
  struct Solta<I, void (*)(H*)> {
    static void f(H* h) {
      if (h) --vivos, ++soltos;
      real.entrada<I>()(h);
    }
  };
  static OrtStatus* rodar(OrtSession* s, const OrtRunOptions* o, const char* const* ni, const OrtValue* const* in,
                          size_t nin, const char* const* no, size_t nout, OrtValue** out) {
    if (OrtStatus* st = falhou()) return st;
    saidasPedidas.push_back(nout);
    OrtStatus* st = real.entrada<9>()(s, o, ni, in, nin, no, nout, out);
    if (!st)
      for (size_t i = 0; i < nout; ++i) vivos += out[i] != nullptr;
    return st;
  }
  static OrtStatus* liberar(OrtAllocator* a, void* p) {
    if (p) --vivos, ++soltos;
    return real.entrada<76>()(a, p);
  }

  // The counting binding over the real one.
  static OrtAPI sobre(const OrtAPI& api) {
    real = api;
    OrtAPI c = api;
    auto por = [&](size_t i, auto f) { c.fn[i] = reinterpret_cast<void*>(f); };
    por(3, &Cria<3>::f), por(7, &Cria<7>::f), por(10, &Cria<10>::f), por(36, &Cria<36>::f);
    por(37, &Cria<37>::f), por(49, &Cria<49>::f), por(65, &Cria<65>::f), por(69, &Cria<69>::f);
    por(9, &rodar), por(76, &liberar);
    por(92, &Solta<92>::f), por(94, &Solta<94>::f), por(95, &Solta<95>::f), por(96, &Solta<96>::f);
    por(99, &Solta<99>::f), por(100, &Solta<100>::f);
    vivos = soltos = chamadas = 0;
    falharEm = 0;
    saidasPedidas.clear();
    return c;
  }
};

}  // namespace apoio_voz
