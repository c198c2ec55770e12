// Soak of the record merge: the property test's random cases, many more of them. Prints how many
// cases ran; on a divergence prints the case, shrunk, and fails.
#include <cstdio>
#include <string>

#include "tests/sync/apoio_juntar.hpp"

int main(int argc, char** argv) {
  using namespace apoio::juntar;
  const unsigned quantos = argc > 1 ? unsigned(std::stoul(argv[1])) : 200000;
  const unsigned base = argc > 2 ? unsigned(std::stoul(argv[2])) : 1;
  std::lock_guard g(sincTrava);
  for (unsigned n = 0; n < quantos; ++n) {
    const unsigned semente = base + n;
    Caso caso = sortear(semente);
    if (std::string f = falha(caso); !f.empty()) {
      Caso minimo = encolher(caso);
      std::printf("%s\nmínimo: %s\n%s\n", caso.descrever(semente).c_str(), minimo.descrever(semente).c_str(),
                  falha(minimo).c_str());
      return 1;
    }
  }
  std::printf("%u casos, sementes %u a %u: as réplicas convergem\n", quantos, base, base + quantos - 1);
  return 0;
}
