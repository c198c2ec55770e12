#pragma once
// Counter-referral reports by secure link: the page seals the report with a key of its own and
// this program only carries the sealed bytes to the vendor's service, lists and cancels them.
#include <string>
#include <string_view>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/json.hpp"

// The token the service calls of these routes carry: a station's member token when the base's
// gate put one in the request (daEstacao), else this computer's own.
struct TokenServico {
  std::string token;
  bool daEstacao = false;
};
TokenServico tokenDoPedidoServico(const Pedido& p);

// PUT "/api/contrarref/<id>?dias=<n>" with the sealed report; the service's answer object.
// A refusal is an errServico (status below 500), no usable answer an errSemRede.
Resultado<json> relColegaSubir(const std::string& id, long long dias, const std::string& relatorio,
                               const std::string& token);

// "/encaminhar/contrarref/subir", "/cancelar" and "/estado".
void contrarrefRotas(Roteador& r);
