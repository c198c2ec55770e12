#include "base/memoria.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

void devolverMemoriaAoSistema() { (void)::malloc_trim(0); }

// glibc raises its mmap threshold to the largest block freed (loading a large clinic frees
// pieces of tens of MB) and from then on keeps up to twice that unused in every thread's arena
void mapearBuffersGrandesAParte() { (void)::mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

void paginasGrandes(void* p, std::size_t n) {
  constexpr std::uintptr_t grande = 2 << 20;
  std::uintptr_t ini = (reinterpret_cast<std::uintptr_t>(p) + grande - 1) & ~(grande - 1);
  std::uintptr_t fim = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(grande - 1);
  // only a hint: where it is refused the pages stay small
  if (fim > ini) (void)::madvise(reinterpret_cast<void*>(ini), fim - ini, MADV_HUGEPAGE);
}
