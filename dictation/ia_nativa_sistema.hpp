#pragma once
// What the native AI asks of the system: memory, cores, processor features and the priority of
// a model run. Zero stands for "unknown"; none of these fails loudly. ia_nativa_linux.cpp and
// ia_nativa_windows.cpp answer them, with the loading of ONNX Runtime (ort_api.hpp).
#include <cstdint>
#include <functional>

struct MemoriaSistema {
  uint64_t total = 0;   // bytes of physical memory
  uint64_t livre = 0;   // bytes available without swapping
};
MemoriaSistema memoriaSistema();

struct MemoriaProcesso {
  uint64_t atualMB = 0;  // resident set (working set on Windows)
  uint64_t picoMB = 0;   // its peak
};
MemoriaProcesso memoriaProcesso();

// Physical cores; 0 when they cannot be counted.
int nucleosFisicos();

struct RecursosCpu {
  bool avx = false, avx2 = false, fma = false, avx512 = false;  // avx512: the foundation set
};
// The same on every system: the compiler's probe (ia_nativa.cpp).
RecursosCpu recursosCpu();

// The process's priority for one model run; the action puts it back.
std::function<void()> prioridadeBaixa();
