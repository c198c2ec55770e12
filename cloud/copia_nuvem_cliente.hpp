#pragma once
// The client of the storage and sync side of the vendor's service: raw bytes (JSON or sealed
// objects prepared by the caller), the computer's headers, uploads paced by one process-wide
// rate, answers of up to 64 MiB, failures sorted so that only transient ones are retried, and
// the user texts of its errors.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"
#include "base/json.hpp"

// A refusal by the storage service, or an error of the backup and sync code in the same shape.
// Kept as the Erro's detail (erroComo<cnErro>); the Erro's text is the message.
struct cnErro {
  int status = 0;
  std::string mensagem;
  bool outroBase = false;           // another computer of the account makes the backup
  std::string baseNome;             // that computer's name
  std::vector<std::string> faltam;  // block ids the service does not have
  std::string codigo;               // set by the callers' own errors, never by this client
  json extra = json::object();
};
Erro erroCn(cnErro e);

// A failure answer (5xx, 429) of the service. This client always wraps it in errSemRede so it
// counts as unreachable and is retried.
struct cnFalhaServico {
  int status = 0;
  std::string mensagem;
};
Erro erroFalhaServico(cnFalhaServico f);

// The caller's context ended (its stop token was asked to stop).
struct errCancelado {};
Erro erroCancelado();

// The account token valid for the open account folder; empty when signed out or when another
// account's folder is open.
std::string cnToken();

using cnCabecalhos = std::map<std::string, std::string>;

// One request. body: none, or the bytes to send (PUT bodies go through the pacer); headers add
// to or replace the computer's headers; resposta: decode a 200 answer into it, or none. The
// answer's bytes (at most 64 MiB: a longer answer is cut there) or the error.
Resultado<std::string> cnPedirCtx(std::stop_token ctx, std::string_view metodo,
                                  std::string_view caminho, std::optional<std::string_view> corpo,
                                  const cnCabecalhos& cabecalhos, json* resposta,
                                  std::chrono::milliseconds tempo);
// The same, repeated on transient failures after 2, 4, 8 and 16 s (five attempts at most).
Resultado<std::string> cnPedirInsistindoCtx(std::stop_token ctx, std::string_view metodo,
                                            std::string_view caminho,
                                            std::optional<std::string_view> corpo,
                                            const cnCabecalhos& cabecalhos, json* resposta,
                                            std::chrono::milliseconds tempo);
// The wait between attempts: false when the context ended during it. Tests put another in.
extern std::function<bool(std::chrono::milliseconds, std::stop_token)> cnPausaInsistir;

// The upload rate in bytes per second; 0 or less: no pacing.
long long cnTaxa();

// Books uploaded bytes at the current rate: every paced upload of the process shares it.
class cnLimitador {
 public:
  using Relogio = std::function<std::chrono::steady_clock::time_point()>;
  using Dormir = std::function<bool(std::chrono::nanoseconds, std::stop_token)>;
  cnLimitador();  // the real clock and sleep
  cnLimitador(Relogio agora, Dormir dormir);
  // Books n bytes and sleeps until the booking starts; false when the context ended meanwhile.
  bool esperar(long long n, std::stop_token ctx = {});

 private:
  std::mutex trava_;
  std::chrono::steady_clock::time_point livre_{};
  Relogio agora_;
  Dormir dormir_;
};
cnLimitador& cnRitmo();

// "o serviço do Tavik respondeu com erro: " and the message without its surrounding blanks
// and trailing full stops, or "erro " and the status when nothing is left.
std::string cnTextoServico(int status, std::string_view mensagem);
// The user text of any cloud error.
std::string cnTextoErro(const Erro& e);
