#pragma once
// What the program asks of the system's allocator: give freed pages back now, keep large
// buffers out of the per-thread arenas, and back a large buffer about to be filled with large pages.
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

// returns the pages of memory freed so far to the system
void devolverMemoriaAoSistema();
// large buffers are mapped on their own and go back to the system as soon as they are freed
void mapearBuffersGrandesAParte();
// the untouched memory of [p, p + n) is backed by large pages where the system gives them, so
// filling tens of MB takes a few page faults instead of thousands
void paginasGrandes(void* p, std::size_t n);

// room for n elements in v, in a block backed by large pages where the system gives them; the
// elements move there
template <class T>
void reservarGrande(std::vector<T>& v, std::size_t n) {
  if (n <= v.capacity()) return;
  std::vector<T> novo;
  novo.reserve(n);
  paginasGrandes(novo.data(), n * sizeof(T));
  std::move(v.begin(), v.end(), std::back_inserter(novo));
  v.swap(novo);
}
