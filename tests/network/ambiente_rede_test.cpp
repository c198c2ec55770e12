// Every base this test binary opens outside a namespace of its own listens on loopback, on a port
// the system picks: never on the clinic network's real port or on the machine's other addresses.
#include <cstdlib>

namespace {
const bool definido = [] {
  ::setenv("TAVIK_PORTA_REDE", "0", 0);
  ::setenv("TAVIK_REDE_ENDERECO", "127.0.0.1", 0);
  return true;
}();
}  // namespace
