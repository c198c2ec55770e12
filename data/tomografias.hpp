#pragma once
// CT scans, X-rays, photos and documents of a patient's exams: plain files in one folder per
// exam under "Tomografias" of the data folder. The naming rules are a data format: the sync
// engine, the clinic network and the imaging integrations read and write the same folders.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/trava_ordenada.hpp"

// The largest upload: 4 GiB.
inline constexpr uint64_t tomoLimite = uint64_t(4) << 30;

struct ArqExame {
  int64_t n = 0;
  std::string nome;  // the stored name after the first underscore
  uint64_t tam = 0;
};

// Guards the fresh-folder records and the rename step of every upload.
extern TravaOrdenada tomoTrava;

std::string pastaTomografias();

// ^[a-z0-9][a-z0-9_-]{3,40}$
bool exameValido(std::string_view ex);

// The exam's files by number, one per number (the latest modified), ascending.
Resultado<std::vector<ArqExame>> listarExame(const std::string& ex);

// A name that is safe to look up by name inside an exam folder.
bool nomeArqValido(std::string_view nome);
// Trailing dots and spaces cut; ".dcm" appended to an unknown extension (DICOM slices).
std::string nomeArqExame(std::string nome);
// The stored name of an upload's "nome": its last path element without forbidden characters,
// at most 120 bytes, through nomeArqExame; "arquivo" when nothing is left.
std::string nomeDoEnvio(std::string_view nome);

// Removes pasta/anterior when it and novo both exist and are not the same file.
void tirarAnterior(const std::string& pasta, const std::string& anterior, const std::string& novo);

// The sync engine changed the folder: the next upload looks at the folder itself.
void tomoPastaMudou(const std::string& pastaExame);

// "/tomografias/arquivo", "/tomografias/lista", "/tomografias/apagar".
void tomografiasRotas(Roteador& r);
