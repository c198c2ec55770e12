#pragma once
// An HTTP client of a test: its limits only catch a hang. The library's own five seconds fail a
// sound answer of a program slowed by a sanitizer or a loaded machine.
#include <httplib.h>

#include <utility>

#include "tests/apoio/processo.hpp"

namespace apoio {

// A client made elsewhere (over TLS, say) given the same limits.
template <class C>
void limitarAoTravamento(C& c) {
  c.set_connection_timeout(limiteDeTravamento);
  c.set_read_timeout(limiteDeTravamento);
  c.set_write_timeout(limiteDeTravamento);
}

template <class... A>
httplib::Client cliente(A&&... a) {
  httplib::Client c(std::forward<A>(a)...);
  limitarAoTravamento(c);
  return c;
}

}  // namespace apoio
