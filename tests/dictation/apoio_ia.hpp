#pragma once
// What the native AI's tests share: the real ONNX Runtime library from the npm package (the
// program finds it through TAVIK_ORT, as in a development run) and the model fixtures, made
// once per test binary by python3-onnx and numpy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio_ia {

inline const std::string arquivoORT = TAVIK_ORT_TESTE;

// Set before any test runs, so that the first iaAPI() of this process finds the library.
inline const bool ortNoAmbiente = [] {
  ::setenv("TAVIK_ORT", arquivoORT.c_str(), 1);
  return true;
}();

// A folder whose "ia" holds the models (see modelos_ia.py), with x.bin and the expected outputs;
// some 30 MB, removed when the test binary ends.
inline const std::string& fixturas() {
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
    pasta.caminho = apoio::pastaTemporaria("modelos-ia");
    auto s = apoio::rodar({apoio::python3(), std::string(TAVIK_FONTES) + "/tests/dictation/modelos_ia.py", pasta.caminho});
    if (s.status != 0) pasta.caminho.clear();
  });
  return pasta.caminho;
}

inline std::string ler(const std::string& nome) { return apoio::lerTudo(fixturas() + "/" + nome); }

}  // namespace apoio_ia
