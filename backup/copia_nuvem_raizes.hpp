#pragma once
// What the cloud backup copies: its roots (the account's data folder and the imaging programs'
// image folders), the names of the data folder that belong to this computer alone, the walk of
// one root into a sorted list of files, and the change signature that tells whether anything
// changed since the last good backup.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/copia_nuvem_estado.hpp"
#include "base/erro.hpp"

namespace gancho {
// The imaging programs' image folders; empty (or an empty slot) when there is none here.
inline std::function<std::string()> soproRaiz;
inline std::function<std::string()> npRaiz;
// The folders where each imaging program's data may be found on this computer; a restore puts
// images back only into one of them.
inline std::function<std::vector<std::string>()> soproCandidatas;
inline std::function<std::vector<std::string>()> npCandidatas;
}  // namespace gancho

// Root names are stored in manifests, cache keys and signatures: never rename them.
struct cnRaiz {
  std::string Nome;
  std::string Caminho;
};

// One file of a walk.
struct cnInfo {
  std::string R;    // root name
  std::string C;    // path under the root, "/" between folders
  std::string abs;  // the full path
  int64_t T = 0;    // size in bytes
  int64_t M = 0;    // modification time, nanoseconds since 1970 UTC
};

struct cnLista {
  std::vector<cnInfo> arquivos;  // sorted by C, byte order
  std::vector<std::string> pulos;  // relative paths that could not be read
};

// "tavik" first, then "sopro" and "nanopix" when the sensors are not left out and they exist.
std::vector<cnRaiz> cnRaizes(const cnEstado& estado);
// Unicode lower case of UTF-8 text (no locale rules); the bytes as they are when that fails.
std::string minusculasUnicode(std::string_view s);
// A name found directly in the data folder that stays out of the backup.
bool cnForaDaCopia(std::string_view nome);
// The walk of pasta under the root name raiz; links are never followed. An error only when pasta
// itself cannot be listed.
Resultado<cnLista> cnListarPulos(const std::string& raiz, const std::string& pasta);
// 64 hex characters over the data file's size and time and every backed-up file's.
std::string cnAssinatura(const cnEstado& estado);
// Whether a manifest entry may be written back by a restore: a known root, and a clean relative
// "/" path that is a local path on Windows too (no "\\", ":", zero byte, "." or ".." element,
// device name such as "CON" or "aux.txt"). Invalid UTF-8 is refused as well: the manifest is
// JSON and could not carry the name as it is.
bool cnCaminhoValido(std::string_view raiz, std::string_view c);
