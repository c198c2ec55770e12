#include "base/falhas.hpp"

#include <unistd.h>

#include <string>

#include "base/config.hpp"

bool falhaInjetada(std::string_view ponto) {
  std::string v = envOu("TAVIK_TESTE_FALHA", "");
  if (v.empty()) return false;
  auto dois = v.rfind(':');
  if (dois == std::string::npos || std::string_view(v).substr(0, dois) != ponto) return false;
  std::string_view acao = std::string_view(v).substr(dois + 1);
  if (acao == "morrer") ::_exit(86);
  return acao == "erro";
}
