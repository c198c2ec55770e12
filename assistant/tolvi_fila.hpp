#pragma once
// The queue of the assistant's webhook events, "tolvi-fila.json" of the open account folder:
// the events waiting for delivery and the last ones given up.
#include <string>
#include <vector>

#include "base/erro.hpp"
#include "base/json.hpp"
#include "base/trava_ordenada.hpp"

struct tolviEvento {
  std::string id;      // "ev_" + tolviID()
  std::string evento;  // "consulta.criada", ...
  json dados;          // the record's view with "origem"; null when emptied
  std::string pid;
  std::string appt;
  std::string em;      // RFC 3339 UTC
  int tent = 0;
  std::string prox;
  std::string ultimo;
  std::string fim;
};

struct tolviFila {
  std::vector<tolviEvento> itens;   // oldest first
  std::vector<tolviEvento> falhas;  // given up, oldest first
};

// Held around every read-modify-write of the queue file; taken after sincTrava, never together
// with bancoTrava.
extern TravaOrdenada tolviFilaTrava;

std::string arqTolviFila();
// A missing, unreadable or malformed file reads as two empty lists.
tolviFila tolviFilaLerDe(const std::string& caminho);
tolviFila tolviFilaLer();
Resultado<void> tolviFilaGravar(const tolviFila& f);

// One event as the queue file and the data-change hook carry it.
ojson tolviEventoJSON(const tolviEvento& e);
tolviEvento tolviEventoDe(const json& j);

// The read-modify-write of a queue file; the caller holds tolviFilaTrava. The read sets a damaged
// file aside rather than let the write replace it, and adds the events that an earlier queueing
// could not write. The write keeps the newest 5000 waiting and 200 given-up events; once it
// succeeds, those remembered events are in the file and memory forgets them.
tolviFila tolviFilaParaMudar(const std::string& caminho);
Resultado<void> tolviFilaGravarEm(const std::string& caminho, tolviFila& f);
// Remembers events whose queueing write failed, newest 5000 across them and the file.
void tolviFilaLembrar(const std::string& caminho, const std::vector<tolviEvento>& eventos);

// For the panel: {"fila", "tentando", "ultimoErro", "falhas" (newest first)}.
json tolviWebSituacao();
// Empties the given-up list, and the waiting one too when tudo.
Resultado<void> tolviWebLimpar(bool tudo);
