#pragma once
// Content-defined chunking of a file into cloud blocks: the cuts follow the content rather than
// the offsets, so an edit in the middle of a file changes only the blocks around it.
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Runs every job, spread over threads, and returns once all of them ended.
using cnEspalhar = std::function<void(std::vector<std::function<void()>>& tarefas)>;

// Window buffers kept for reuse once their chunks are sealed: a fresh buffer costs the system a
// page fault and a zeroing pass per page as it is filled, a kept one neither. Shared by the cutters
// of one run, so the files after the first read into buffers already mapped.
class cnJanelas {
 public:
  explicit cnJanelas(size_t guardar = 4);
  // n uninitialised bytes; they come back here when the last owner lets them go
  std::shared_ptr<char[]> tomar(size_t n);

 private:
  struct Estado;
  std::shared_ptr<Estado> e_;
};

// A chunk handed without a copy: its bytes stay valid while `dono` lives.
struct cnPedacoVista {
  std::shared_ptr<const char[]> dono;
  std::string_view bytes;
};

// The same chunks as cnCortador, with the reading and the search for cut points done ahead, on
// other threads. Because the hash doubles at each byte, from the 64th hashed byte of a chunk on
// the hash at a position is that of the 64 bytes ending there: the positions of each window read
// ahead are searched in stretches spread over threads, apart from where chunks start; only the
// first 63 hashed positions of each chunk are hashed from its start, on the caller's thread.
// Each window is read into a buffer of its own, with room in front for the bytes the previous one
// left, and the chunks are views into it: the caller's thread copies only those bytes, and only
// when the bytes at hand do not decide the next chunk.
class cnCortadorParalelo {
 public:
  // janela: the bytes read ahead at a time (at least 8 MiB); each buffer holds a window and 8 MiB,
  // taken from janelas (buffers of this cutter's own when none is given).
  cnCortadorParalelo(cnLeitor leitor, std::shared_ptr<const cnSegredos> segredos, cnEspalhar espalhar,
                     size_t janela = 2 * cnCorteMaximo, std::shared_ptr<cnJanelas> janelas = nullptr);

  // As cnCortador::proximo.
  Resultado<std::optional<std::string>> proximo();
  // The same chunk as a view into the buffer it was read into.
  Resultado<std::optional<cnPedacoVista>> proximaVista();

 private:
  struct Adiante {
    std::shared_ptr<char[]> buf;  // the window at cnCorteMaximo
    size_t n = 0;
    bool fim = false;
    std::vector<size_t> cortes;  // from the window's start
  };
  void lerAdiante();
  Resultado<Adiante> ler(std::string antes);
  // the length of the next chunk when the bytes at hand decide it, 0 otherwise
  size_t corteDecidido() const;

  cnLeitor leitor_;
  std::shared_ptr<const cnSegredos> segredos_;
  cnEspalhar espalhar_;
  size_t janela_;
  std::shared_ptr<cnJanelas> janelas_;
  std::shared_ptr<char[]> buf_;  // the unhanded bytes are buf_[ini_, ini_ + n_)
  size_t ini_ = 0;
  size_t n_ = 0;
  std::vector<size_t> cortes_;  // positions in buf_ whose 64-byte window cuts, ascending
  bool fim_ = false;
  std::future<Resultado<Adiante>> adiante_;  // last: waited for before the reader goes
};
