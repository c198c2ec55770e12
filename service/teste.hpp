#pragma once
// The test mode (the flag --teste, loopback only): a log of every request and fault injection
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
//                                   "metodo" (only requests of this method), "computador" (only
//                                   requests whose "X-Tavik-Computador" is this), "atrasoDepois" (ms:
//                                   do the work, then hold the answer), "lerCorpo" (with "status":
//                                   the body is read into the log before the scripted answer)}
//   DELETE /teste/falhas            removes every fault
//   POST /teste/relogio             {"agora": RFC 3339}: the clock stands still there
//   DELETE /teste/relogio           the real clock again
// The local fakes of outside services (tests/fakes/) serve the same paths with this code.
//   POST /teste/diario              knobs of the sync journal, each a number (0: off):
//                                   "pagina" (entries per page), "esconder" (entry s left out of
//                                   pages), "virar" (entry s served with one byte flipped),
//                                   "outro" (entry s served under another sender), "apagarAte"
//                                   (entries up to s deleted from the store at the next read);
//                                   and of the storage: "manterChaves" (the wipe leaves the
//                                   account's key file in place, as a lagging replica would)
//   DELETE /teste/diario            turns them off
#include <httplib.h>

#include <deque>
#include <functional>
#include <optional>
#include <map>
#include <mutex>
#include <string>

#include "base/http.hpp"
#include "base/json.hpp"

class Testes {
 public:
  void registrar(Roteador& r);
  // The routes' operations, for a fake that serves them on a server of its own.
  json pedidos(const std::string& soCaminho);
  void esquecerPedidos();
  std::string definirFalha(const json& regra);  // the refusal's text, empty when taken
  // Adds a fault rule as POST /teste/falhas would; false for a malformed one.
  bool falhar(const json& regra);
  void semFalhas();

  // Before routing: logs the request and applies its fault. True when nothing more is to be done
  // (answered or cut); perder tells to cut once the handler is done.
  // lerCorpo reads the request's body for a rule with "lerCorpo".
  bool antes(const httplib::Request& q, httplib::Response& r, bool& perder,
             const std::function<std::optional<std::string>()>& lerCorpo = {});
  // The body as the handler read it, for the log.
  void anotarCorpo(const std::string& corpo);
  void depois(const httplib::Request& q, const httplib::Response& r, bool perder);
  // One knob of the sync journal; 0 when off.
  long long diario(const std::string& botao);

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
  std::map<std::string, long long> diario_;
};
