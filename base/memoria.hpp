#pragma once
// What the program asks of the system's allocator: give freed pages back now, keep large
// buffers out of the per-thread arenas, and back a large buffer about to be filled with large pages.
#include <cstddef>

// returns the pages of memory freed so far to the system
void devolverMemoriaAoSistema();
// large buffers are mapped on their own and go back to the system as soon as they are freed
void mapearBuffersGrandesAParte();
// the untouched memory of [p, p + n) is backed by large pages where the system gives them, so
// filling tens of MB takes a few page faults instead of thousands
void paginasGrandes(void* p, std::size_t n);
