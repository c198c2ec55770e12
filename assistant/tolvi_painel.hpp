#pragma once
// The settings panel's routes for the assistant ("/tolvi/situacao", "/tolvi/gerar",
// "/tolvi/revogar", "/tolvi/config", "/tolvi/webhooks/limpar"), their guard and the checks of
// what the page may change.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/tolvi.hpp"
#include "base/http.hpp"
#include "base/json.hpp"

// The built-in webhook address: https on the assistant's host (a setting of the build).
std::string tolviURLPadrao();

// Answers and returns false at the first rule that fails: POST only, the account holder only,
// not from or on a station, an account open.
bool tolviPodeMudar(Pedido& p, Resposta& r);
// The first JSON value of the body, read up to 16 KiB; answers 400 "pedido inválido" itself.
std::optional<json> tolviLerPedido(Pedido& p, Resposta& r);
// 32 random bytes as 64 lower-case hex digits.
std::string tolviSegredoNovo();
// Empty when acceptable, else the sentence for the page.
std::string tolviURLValida(std::string_view url);
std::string tolviProcsValidos(const std::vector<tolviProc>& linhas);

// Registers the panel's routes; the first call in the process also loads the settings and
// starts the relay.
void tolviRotas(Roteador& r);
// The routes alone, without the relay (tests drive the relay's cycles themselves).
void tolviRotasPainel(Roteador& r);
