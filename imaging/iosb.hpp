#pragma once
// NanoPix's ".iosb" radiographs: a Zstandard-compressed FlatBuffers buffer with the image's
// size, pixel spacing and 16-bit samples, turned into a DICOM Part 10 file in memory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/erro.hpp"

struct iosbImagem {
  int Linhas = 0;       // 1 to 8000
  int Colunas = 0;      // 1 to 8000
  std::string_view Pixels;  // Linhas × Colunas unsigned 16-bit little-endian samples, in buffer
  double MmLinha = 0;   // between rows; 0 when the file gives none
  double MmCol = 0;
  std::shared_ptr<const std::string> buffer;  // the decompressed file Pixels lies in
};

// Where a stream's bytes come from: up to n bytes into buf, 0 at its end.
using iosbFonte = std::function<Resultado<std::size_t>(char* buf, std::size_t n)>;

// The largest decompressed file and the largest window a frame may ask for: 96 MiB.
inline constexpr std::size_t iosbLimite = 100663296;

Resultado<iosbImagem> lerIosb(const iosbFonte& fonte);
Resultado<iosbImagem> iosbDecodificar(std::shared_ptr<const std::string> buffer);

// What is known of the image besides its pixels, for the patient, study and instance of its
// DICOM object; any field may be empty.
struct iosbOrigem {
  std::string chave;    // the image's key: its UIDs come from it (from the pixels when empty)
  std::string pacId, pacNome;
  std::string nasc;     // YYYY-MM-DD
  std::string sexo;     // "Masculino" or "Feminino"
  std::string quando;   // YYYY-MM-DDTHH:MM, when it was taken
  std::string dentes;   // FDI tooth numbers, "11, 12"
};

// The complete DICOM file (Explicit VR Little Endian) of the image: a digital intra-oral X-ray
// object for presentation, with the modules other viewers and archives require.
std::string dicom(const iosbImagem& img, const iosbOrigem& origem = {});
