#pragma once
// One request to Meta's Graph API on the WhatsApp client configuration, and what the number's
// setup needs of Meta: the account that holds the number, and this computer's key for the relay's
// sealed notices.
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "base/erro.hpp"
#include "base/http_cliente.hpp"
#include "base/json.hpp"
#include "whatsapp/whatsapp_config.hpp"

// Form fields, sent with their keys in ascending order.
using waForm = std::map<std::string, std::string>;
// No body, form fields, or a JSON value.
using waCorpo = std::variant<std::monostate, waForm, ojson>;

// The one client configuration of every Graph call: 90 s in all, no redirects.
PedidoHTTP waPedido(std::string metodo, std::string url);
// Runs the request keeping at most limite bytes of the answer: the answer of a 2xx status, else
// Meta's refusal through waTraduz; a transport failure names only its cause, never the address
// (a query may hold a secret).
Resultado<std::string> waPedir(PedidoHTTP p, size_t limite);

// A text member of a Graph or service answer; empty when absent or not a text.
std::string waCampo(const json& j, const char* nome);

// "a=1&b=2": form encoding, keys in ascending order.
std::string waFormulario(const waForm& campos);

// waBase followed by the path; the Bearer token when not empty.
Resultado<std::string> waGraph(std::string_view metodo, std::string_view caminho, const std::string& token,
                               const waCorpo& corpo, const waConfig& c);

// The WhatsApp Business Account that holds the number, found through the token's scopes.
Resultado<std::string> waAcharWABA(const waConfig& c);

// This computer's X25519 private key (32 bytes): the stored one when it opens, else a new one put
// into c.ChaveCif (sealed, its 32 bytes in Base64) for the caller to save.
Resultado<std::string> waChave(waConfig& c);
// The public key of a private key, 32 bytes in standard Base64.
Resultado<std::string> waChavePublica(const std::string& privada);
