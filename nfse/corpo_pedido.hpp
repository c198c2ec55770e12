#pragma once
// The JSON body of an NFS-e route: at most 4 MiB, and one answer for a body that does not decode.
#include <optional>

#include "base/http.hpp"
#include "base/json.hpp"
#include "base/resposta.hpp"

inline constexpr size_t limiteCorpoNFSe = 4u << 20;

inline void pedidoInvalido(Resposta& r) { jsonResp(r, 400, json{{"erro", "pedido inválido"}}); }

// The body as JSON; a body that does not decode (a cut one too) is answered here.
inline std::optional<json> corpoNFSe(Pedido& p, Resposta& r) {
  auto c = p.corpo(limiteCorpoNFSe);
  std::optional<json> v;
  if (c) v = jsonDecodificar(*c);
  if (!v) pedidoInvalido(r);
  return v;
}
