#pragma once
// The relay of the assistant's REST calls: the long poll of the vendor's relay, the routing of
// each request envelope to its operation and the posting of each answer.
#include <map>
#include <stop_token>
#include <string>

#include "base/json.hpp"

// One request as the vendor's relay delivers it.
struct tolviPed {
  std::string id;
  std::string metodo;
  std::string rota;   // "GET /consultas/{id}": the router dispatches on this alone
  std::string param;  // the "{id}" segment's value
  std::map<std::string, std::string> query;
  json corpo;         // the body as the assistant sent it
  std::string bruto;  // its exact bytes, which the idempotency check compares
  std::string idem;   // its "Idempotency-Key"
  std::string pasta;  // the account id the relay captured; never read from the wire
};

// The envelope of the wire; nothing when it does not have the envelope's shape.
std::optional<tolviPed> tolviPedDe(const json& j);

// An operation's answer: the HTTP status and the reply value (an object or a list).
struct tolviResultado {
  int status = 200;
  json corpo;
};
// The refusal shape of the API: exactly {erro, mensagem}.
tolviResultado tolviRecusa(int status, const std::string& erro, const std::string& mensagem);
// A query value trimmed of surrounding white space; a missing key reads as empty.
std::string tolviQuery(const tolviPed& ped, const std::string& chave);

tolviResultado tolviProcessar(const tolviPed& ped);
// tolviProcessar with an escaped exception turned into 500 "erro_interno" (logged and reported).
tolviResultado tolviProcessarSeguro(const tolviPed& ped);

// One cycle of the relay; tolviLoop runs cycles for the life of the process.
void tolviVolta(std::stop_token st);
void tolviLoop(std::stop_token st);
