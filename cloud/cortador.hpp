#pragma once
// Content-defined chunking of a file into cloud blocks: the cuts follow the content rather than
// the offsets, so an edit in the middle of a file changes only the blocks around it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cloud/copia_nuvem_cripto.hpp"
#include "base/erro.hpp"

// Reads at most n bytes into destino and says how many; 0 means the input ended.
using cnLeitor = std::function<Resultado<size_t>(char* destino, size_t n)>;

inline constexpr size_t cnCorteMinimo = 512u << 10;  // no cut before this many bytes
inline constexpr size_t cnCorteMaximo = 8u << 20;    // the longest chunk; the buffer holds two

// One per input and per task; cut points depend on the account's gear table.
class cnCortador {
 public:
  cnCortador(cnLeitor leitor, std::shared_ptr<const cnSegredos> segredos);
  // The next chunk, nothing at the end of the input, or the reader's error unchanged (the
  // buffered bytes are of no further use then).
  Resultado<std::optional<std::string>> proximo();

 private:
  cnLeitor leitor_;
  std::shared_ptr<const cnSegredos> segredos_;
  std::unique_ptr<char[]> buf_;
  size_t ini_ = 0;  // the unhanded bytes are buf_[ini_, ini_ + n_)
  size_t n_ = 0;
  bool fim_ = false;
};
