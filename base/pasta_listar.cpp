/*
 * Wraps the listing that fills buffers, copying each name out so that the result outlives them.
 */
#include "base/pasta_listar.hpp"

std::optional<std::vector<std::pair<std::string, TipoEntrada>>> listarPasta(const std::string& pasta) {
  EntradasDaPasta e;
  if (!listarPasta(pasta, e)) return std::nullopt;
  std::vector<std::pair<std::string, TipoEntrada>> r;
  r.reserve(e.itens.size());
  for (const auto& i : e.itens) r.emplace_back(e.nome(i), i.tipo);
  return r;
}
