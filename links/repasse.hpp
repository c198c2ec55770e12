#pragma once
// What the notification and booking-link relays share: the page's request {"m", "c", "corpo"},
// the vendor call with the open account's id, and the replies to the vendor's failures.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/http.hpp"
#include "base/json.hpp"

struct PedidoRepasse {
  std::string m;                     // method, compared exactly
  std::string c;                     // vendor path with its query
  std::optional<std::string> corpo;  // the body's JSON text; none for absent, null or ""
};

// The body, read through limite bytes, as a relay request; nothing when it is longer or malformed.
std::optional<PedidoRepasse> repasseLer(Pedido& p, size_t limite);

// Calls the vendor with "X-Tavik-Conta" and answers: the vendor's refusal with its status and
// message, any other failure 503 "semRede", success 200 with the reply object (null: {}) after
// ajustar.
void repasseChamar(Resposta& r, const PedidoRepasse& q, std::chrono::milliseconds tempo,
                   const std::function<void(json&)>& ajustar = nullptr);
