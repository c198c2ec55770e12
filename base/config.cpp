/*
 * Reads settings from the environment, treating an empty variable as unset.
 */
#include "base/config.hpp"

#include <cstdlib>

std::string envOu(const char* nome, std::string_view padrao) {
  if (edicao.empty()) {
    const char* v = std::getenv(nome);
    if (v && *v) return v;
  }
  return std::string(padrao);
}

std::string envSempre(const char* nome, std::string_view padrao) {
  const char* v = std::getenv(nome);
  return v && *v ? std::string(v) : std::string(padrao);
}

std::string porta() {
  // Read on the first call and kept, so later changes to the variable have no effect.
  static const std::string p = envOu("TAVIK_PORTA", "47631");
  return p;
}

std::string endereco() { return "127.0.0.1:" + porta(); }
