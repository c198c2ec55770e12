#include "base/memoria.hpp"

#include <windows.h>

void devolverMemoriaAoSistema() { (void)HeapCompact(GetProcessHeap(), 0); }

// the process heap already gives large blocks their own virtual allocation, freed at once
void mapearBuffersGrandesAParte() {}

// large pages need a privilege an ordinary user lacks
void paginasGrandes(void*, std::size_t) {}
