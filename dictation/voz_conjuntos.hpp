#pragma once
// The files of the native speech-model set: one table, read by the engine (which graph it may
// replace by its own) and by the download of the set.
#include <cstdint>
#include <string_view>
#include <vector>

struct VozArquivo {
  std::string_view nome;    // the file's name in the set's folder
  std::string_view remoto;  // its path after the set's base address
  std::string_view sha256;  // lower-case hexadecimal; empty where not known (see the .cpp)
  int64_t tam = 0;          // bytes
};

// Entry 0 is the encoder, entry 1 the merged decoder.
inline constexpr size_t vozEntradaEncoder = 0;
inline constexpr size_t vozEntradaDecoder = 1;
const std::vector<VozArquivo>& vozArquivosNat();
