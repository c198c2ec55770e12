// The calendar's routes called without a server, as the page or a station would.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/http.hpp"
#include "base/json.hpp"
#include "tests/apoio/google.hpp"

namespace apoio {

// One request through the router; papel set: forwarded by a station with that role.
inline Resposta chamarRota(const Roteador& rot, const std::string& metodo, const std::string& alvo,
                           const std::string& corpo = "", std::optional<std::string> papel = std::nullopt) {
  httplib::Request q;
  q.method = metodo;
  q.path = alvo.substr(0, alvo.find('?'));
  if (auto i = alvo.find('?'); i != std::string::npos) httplib::detail::parse_query_text(alvo.substr(i + 1), q.params);
  q.body = corpo;
  Pedido p(q, nullptr);
  p.papel = std::move(papel);
  Resposta r;
  rot.servir(p, r);
  return r;
}

// "/gagenda/ligar" and Google's consent: the address Google sends back to, "" when it failed.
inline std::string consentirNoGoogle(const Roteador& rot, Google& g, const std::string& prof) {
  auto r = chamarRota(rot, "POST", "/gagenda/ligar", nlohmann::json{{"prof", prof}}.dump());
  EXPECT_EQ(r.status, 200) << r.body;
  std::string url = nlohmann::json::parse(r.body, nullptr, false).value("url", "");
  auto k = g.consentir(url.substr(url.find('?') + 1));
  EXPECT_EQ(k.status, 302);
  return k.local;
}

// The whole sign-in of prof: the consent and Google's return to "/gagenda/volta".
inline void ligarNoGoogle(const Roteador& rot, Google& g, const std::string& prof) {
  auto local = consentirNoGoogle(rot, g, prof);
  auto v = chamarRota(rot, "GET", local.substr(local.find("/gagenda/volta")));
  ASSERT_EQ(v.status, 200) << v.body;
}

}  // namespace apoio
