#pragma once
// The assistant's settings "tolvi.json" of the open account folder, their published copy, the
// hold that a folder change takes against relayed requests, and the relay's state.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/despertador.hpp"
#include "base/erro.hpp"
#include "base/trava_ordenada.hpp"

struct tolviProc {
  std::string nome;
  int dur = 0;  // minutes
  bool operator==(const tolviProc&) const = default;
};

struct tolviConfig {
  bool ligado = false;
  std::string servidor;    // the vendor service address when the token was made
  std::string criado;      // the token's creation time as the vendor gave it
  std::string segredo;     // the webhook secret, protected ("dpapi:...")
  std::string url;         // the webhook address
  std::vector<tolviProc> procs;
  std::string profPadrao;  // the professional used when the assistant names none
  std::string erro;        // why the relay turned the integration off
  bool operator==(const tolviConfig&) const = default;
};

// The table the assistant may book when the clinic set none.
std::vector<tolviProc> tolviProcsPadrao();

// The settings file; no network call is ever made under it.
extern TravaOrdenada tolviTrava;
// Held around every relayed request and access-log note, and by a folder change.
extern TravaOrdenada tolviTrocaTrava;
// Read without locks by the webhook sender, the data-change hook and the status routes.
extern std::atomic<bool> tolviWebAtivo;
extern std::atomic<uint64_t> tolviGeracao;  // one more at every account-folder change
extern Despertador tolviAcordar;            // the relay task
extern Despertador tolviWebAcordar;         // the webhook sender

std::string arqTolvi();
// A file that is there but holds no JSON object would be lost by the next write: it goes aside
// under a stamped name.
void tolviSepararEstragado(const std::string& caminho);
// The caller holds tolviTrava. A missing or damaged file gives the zero record; an empty
// procedure table reads as the default one.
tolviConfig tolviLer();
// The caller holds tolviTrava. A damaged file is set aside under a stamped name first.
Resultado<void> tolviGravar(const tolviConfig& cfg);
// The only way settings change: read, change, write, then publish what the file holds (also after
// a failed write). Returns the write's result.
Resultado<void> tolviMudar(const std::function<void(tolviConfig&)>& mudar);
// tolviLer under tolviTrava.
tolviConfig tolviLerCfg();
// On, made against the service in use, and this computer is not a station.
bool tolviAtivo(const tolviConfig& cfg);
// Publishes a record and sets whether webhooks are active (waking the sender when they became).
void tolviRecarregarCom(const tolviConfig& cfg);
void tolviRecarregar();
// The last published record; an empty one before the first publication.
std::shared_ptr<const tolviConfig> tolviCfgAtual();

// Taken by the data store before the data folder changes; the function returned lets go,
// publishes the new folder's settings and wakes the relay.
std::function<void()> tolviTravarTroca();

// The relay as the panel shows it.
struct tolviEstado {
  bool recebendo = false;
  std::string ultimoContato;  // local RFC 3339 of the last good poll
  std::string erroLocal;
};
tolviEstado tolviEstadoLer();
// Not receiving, for this reason (empty: none); the last contact stays.
void tolviEstadoParado(const std::string& erro);
void tolviEstadoRecebendo();
