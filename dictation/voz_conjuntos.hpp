#pragma once
// The files of the two speech-model sets: the window set the page runs and the native set the
// program runs. One table each, read by the engine (which graph it may replace by its own) and by
// the downloads.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"

struct VozArquivo {
  std::string nome;    // the file's name in the set's folder
  std::string remoto;  // its path after the set's base address
  std::string sha256;  // lower-case hexadecimal; empty where the build names none
  int64_t tam = 0;     // bytes
};

// Entry 0 is the encoder, entry 1 the merged decoder.
inline constexpr size_t vozEntradaEncoder = 0;
inline constexpr size_t vozEntradaDecoder = 1;
const std::vector<VozArquivo>& vozArquivosJanela();
const std::vector<VozArquivo>& vozArquivosNat();

// Fills the digests of a build's file {"janela": {file: hex}, "nativo": {...}} into the two
// tables, by file name; an empty text changes nothing.
Resultado<void> vozAplicarResumos(std::string_view texto, std::vector<VozArquivo>& janela,
                                  std::vector<VozArquivo>& nativo);
