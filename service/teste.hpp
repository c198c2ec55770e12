#pragma once
// The test mode (tavik-nuvem's flag --teste, loopback only; the fakes of outside services too): a log of every request and fault injection
// per path, both driven over HTTP:
//   GET /teste/pedidos[?caminho=P]  the requests so far: {"n", "em" (ms), "metodo", "caminho",
//                                   "consulta", "cabecalhos", "corpo" (as the handler read it;
//                                   a body that is not UTF-8 also whole in Base64 as "corpo64"),
//                                   "status"}
//   DELETE /teste/pedidos           forgets them
//   POST /teste/falhas              {"caminho": P (a subtree when it ends in "/"), and any of
//                                   "atraso" (ms before anything), "cortar" (close the connection
//                                   without an answer), "status" with "corpo" (raw text; default
//                                   {"erro": "falha injetada"}) and "cabecalhos", "tamanho" (a 200
//                                   answer of that many bytes), "perder" (do the work, then close
//                                   without the answer), "vezes" (how many requests; 0: all),
//                                   "metodo" (only requests of this method)}
//   DELETE /teste/falhas            removes every fault
#include <httplib.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/json.hpp"

class Testes {
 public:
  // The control paths above, for any server that keeps the log: the status and value of the
  // answer. regra is the decoded body of a POST to "/teste/falhas"; so, the "caminho" of a GET of
  // "/teste/pedidos".
  std::pair<int, json> controlar(const std::string& metodo, const std::string& caminho, const std::string& so,
                                 const json& regra);

  // Before routing: logs the request and applies its fault. True when nothing more is to be done
  // (answered or cut); perder tells to cut once the handler is done.
  bool antes(const httplib::Request& q, httplib::Response& r, bool& perder);
  // The body as the handler read it, for the log.
  void anotarCorpo(const std::string& corpo);
  void depois(const httplib::Request& q, const httplib::Response& r, bool perder);

 private:
  struct Falha {
    json regra;
    long long restam = 0;  // 0: every request
  };
  json* registro();  // this thread's entry; trava_ held
  std::mutex trava_;
  std::deque<json> pedidos_;
  long long numero_ = 0;
  std::map<std::string, Falha> falhas_;
};
