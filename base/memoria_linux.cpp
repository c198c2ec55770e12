#include "base/memoria.hpp"

#include <malloc.h>

void devolverMemoriaAoSistema() { (void)::malloc_trim(0); }

// glibc raises its mmap threshold to the largest block freed (loading a large clinic frees
// pieces of tens of MB) and from then on keeps up to twice that unused in every thread's arena
void mapearBuffersGrandesAParte() { (void)::mallopt(M_MMAP_THRESHOLD, 128 * 1024); }
