/*
 * Looks a step up in a comma-separated list from the environment, where the first matching item
 * decides.
 */
#include "base/falhas.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "base/config.hpp"

bool falhaInjetada(std::string_view ponto) {
  std::string v = envOu("TAVIK_TESTE_FALHA", "");
  std::string_view resto = v;
  while (!resto.empty()) {
    std::string_view item = resto.substr(0, resto.find(','));
    resto.remove_prefix(std::min(resto.size(), item.size() + 1));
    // Splits at the last colon, so a point's name may contain colons itself.
    auto dois = item.rfind(':');
    if (dois == std::string_view::npos || item.substr(0, dois) != ponto) continue;
    std::string_view acao = item.substr(dois + 1);
    // _exit skips destructors and buffer flushes, as a crash would.
    if (acao == "morrer") ::_exit(86);
    return acao == "erro";
  }
  return false;
}
