#pragma once
// What the program asks of the system's allocator: give freed pages back now, and keep large
// buffers out of the per-thread arenas.

// returns the pages of memory freed so far to the system
void devolverMemoriaAoSistema();
// large buffers are mapped on their own and go back to the system as soon as they are freed
void mapearBuffersGrandesAParte();
