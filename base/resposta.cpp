/*
 * Builds JSON error answers and reads JSON request bodies.
 */
#include "base/resposta.hpp"

void erroResp(Resposta& r, int status, const Erro& e) {
  json v = {{"erro", e.msg}};
  campoSeHouver(v, "codigo", e.codigo);
  campoSeHouver(v, "motivo", e.motivo);
  jsonResp(r, status, v);
}

std::optional<json> corpoJSON(Pedido& p, Resposta& r, size_t limite) {
  auto c = p.corpo(limite);
  std::optional<json> v;
  if (c) v = jsonDecodificar(*c);
  // A failed read and a failed decode both leave v empty, so one answer covers them.
  if (!v) textoResp(r, 400, "pedido inválido");
  return v;
}
