#pragma once
// The one way every route answers JSON.
#include "base/http.hpp"
#include "base/json.hpp"

// What a route that needs an open account answers while none is open.
inline constexpr const char* textoSemConta =
    "Entre na sua conta do Tavik antes: nenhuma conta está aberta neste computador.";

// Compact JSON with HTML characters and U+2028/2029 escaped, followed by a newline.
template <class J>
void jsonResp(Resposta& r, int status, const J& valor) {
  r.status = status;
  std::string corpo;
  try {
    corpo = jsonCompacto(valor) + "\n";
  } catch (const std::exception&) {
    corpo.clear();  // status and headers still go out
  }
  r.set_content(corpo, "application/json; charset=utf-8");
}

// {"erro": msg} plus the optional keys the error carries.
void erroResp(Resposta& r, int status, const Erro& e);

// Reads a JSON body of at most limite bytes; answers 400 "pedido inválido" itself on failure.
std::optional<json> corpoJSON(Pedido& p, Resposta& r, size_t limite);
