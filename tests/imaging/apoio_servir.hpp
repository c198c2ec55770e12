#pragma once
// A route served in process: the router's answer to one request, its body read as JSON.
#include <string>

#include "base/http.hpp"
#include "base/json.hpp"

namespace apoio {

struct Servido {
  int status;
  json corpo;
};

inline Servido servir(const Roteador& r, const std::string& caminho, const std::string& corpo,
                      const std::string& metodo = "POST") {
  httplib::Request q;
  q.method = metodo;
  q.path = caminho;
  q.body = corpo;
  Pedido p(q, nullptr);
  Resposta res;
  r.servir(p, res);
  return {res.status, json::parse(res.body, nullptr, false)};
}

}  // namespace apoio
