#pragma once
// A route served in process: the router's answer to one request ("?k=v&..." in the path becomes
// its query parameters), its body read as JSON, and the raw body and type beside it.
#include <string>

#include "base/http.hpp"
#include "base/json.hpp"

namespace apoio {

struct Servido {
  int status;
  json corpo;
  std::string bruto, tipo, cache;
};

inline Servido servir(const Roteador& r, const std::string& caminho, const std::string& corpo,
                      const std::string& metodo = "POST") {
  httplib::Request q;
  q.method = metodo;
  q.path = caminho.substr(0, caminho.find('?'));
  if (auto i = caminho.find('?'); i != std::string::npos) {
    std::string resto = caminho.substr(i + 1);
    for (std::size_t a = 0; a < resto.size();) {
      std::size_t b = resto.find('&', a);
      if (b == std::string::npos) b = resto.size();
      std::string par = resto.substr(a, b - a);
      std::size_t igual = par.find('=');
      q.params.emplace(par.substr(0, igual), igual == std::string::npos ? "" : par.substr(igual + 1));
      a = b + 1;
    }
  }
  q.body = corpo;
  Pedido p(q, nullptr);
  Resposta res;
  r.servir(p, res);
  return {res.status, json::parse(res.body, nullptr, false), res.body, res.get_header_value("Content-Type"),
          res.get_header_value("Cache-Control")};
}

}  // namespace apoio
