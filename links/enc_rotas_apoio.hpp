#pragma once
// What the referral routes share: POST only, and a JSON body read through a byte limit.
#include <optional>

#include "base/http.hpp"
#include "base/json.hpp"

// The body decoded as JSON; nothing when it is longer than limite or does not decode.
inline std::optional<json> encCorpo(Pedido& p, size_t limite) {
  auto c = p.corpo(limite);
  if (!c) return std::nullopt;
  json j = json::parse(*c, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// The handler for POST; any other method gets plain 405 "use POST".
inline Manipulador soPost(Manipulador m) {
  return [m = std::move(m)](Pedido& p, Resposta& r) {
    if (p.metodo() != "POST") {
      r.status = 405;
      r.set_header("Allow", "POST");
      r.set_content("use POST\n", "text/plain; charset=utf-8");
      return;
    }
    m(p, r);
  };
}
