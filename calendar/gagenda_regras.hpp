#pragma once
// Who may change the calendar bindings, how their requests are read, and the sign-ins that are
// waiting for Google's answer.
#include <chrono>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/http.hpp"
#include "base/relogio.hpp"
#include "base/trava_ordenada.hpp"

// A sign-in waiting for its return, under its state text.
struct gaPedido {
  std::string prof;
  std::string verif;  // the PKCE code verifier
  std::string pasta;  // the data folder open when it began
  std::string conta;  // the account open when it began
  relogio::Instante ate;
};
extern TravaOrdenada gaPedidosTrava;
extern std::map<std::string, gaPedido> gaPedidos;
void gaEsquecerPedidos();
// Whether the folder and account that a sign-in recorded are still the open ones.
bool gaMesmaPasta(const std::string& pasta, const std::string& conta);

// POST only, the account holder only, with an account open; otherwise answers the refusal and
// returns false.
bool gaPodeMudar(Resposta& r, Pedido& p);
// The first JSON value within the body's first 4096 bytes; otherwise answers 400 and returns false.
bool gaLerPedido(Resposta& r, Pedido& p, nlohmann::json& destino);
// The request came from a station through the base's gate.
bool gaDeEstacao(const Pedido& p);
// The name recorded as the author of a change.
std::string redeMembroNome(const Pedido& p);
