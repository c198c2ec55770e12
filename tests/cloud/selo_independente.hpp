#pragma once
// The independent implementation in Python of the sealed objects and key wrappings
// (selo_independente.py), as the crypto tests run it.
#include <string>
#include <vector>

#include "base/erro.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio {

// selo_independente.py run with the arguments.
inline Saida seloIndependente(std::vector<std::string> args) {
  args.insert(args.begin(), {python3(), std::string(TAVIK_FONTES) + "/tests/cloud/selo_independente.py"});
  return rodar(args);
}

// The value, or the error's text where a value was expected: readable failures.
inline std::string valor(const Resultado<std::string>& r) { return r ? *r : "<erro: " + r.error().msg + ">"; }

}  // namespace apoio
