/*
 * Feeds a stream to one leitorJSON, then tests for damage before an early stop, because damaged
 * input also stops the stream.
 */
#include "data/copias_json.hpp"

#include <string>

Resultado<void> conferirJSON(const FonteBytes& fonte) {
  leitorJSON leitor;
  bool ateOFim = fonte([&](const char* d, size_t n) { return leitor.ler(d, n); });
  if (leitor.estragado()) return falha(TipoErro::entrada, std::string(jsonEstragado));
  if (!ateOFim) return falha(std::string(fimInesperado));
  if (!leitor.fim()) return falha(TipoErro::entrada, std::string(jsonEstragado));
  return {};
}
