#pragma once
// The clinic network's configuration of the open account: "rede.json" in its data folder and the
// one copy in memory that every subsystem asks, both under redeTrava.
#include <cstdint>
#include <string>
#include <vector>

#include "base/erro.hpp"
#include "base/trava_ordenada.hpp"

// One station paired with this base. The station's key is never kept here, only its hash.
struct RedeEstacao {
  std::string id;      // 12 lowercase hexadecimal characters
  std::string nome;
  std::string hash;    // hashChave of the station key
  std::string criada;  // RFC 3339
  std::string visto;   // RFC 3339 of its last request; empty when none
};

// On a station: the base it paired with.
struct RedeBase {
  std::string endereco;  // host name or address as the user gave it, no scheme or port
  std::string nome;
  std::string chave;     // the station key: 64 lowercase hex in memory, protected in the file
  std::string digital;   // fingerprint of the base's certificate, pinned
};

struct RedeCfg {
  std::string papel;  // "base", "estacao" or empty
  std::string nome;   // this computer's name in the clinic network
  std::vector<RedeEstacao> estacoes;
  RedeBase base;
};

// Guards redeCfg and redeGeracao; while held, only the folder state is read.
extern TravaOrdenada redeTrava;
extern RedeCfg redeCfg;
// Raised by every load, by becoming the base and by leaving the network: a pairing that sees it
// change during its exchange gives up.
extern int64_t redeGeracao;

std::string arqRede();
// Loads "rede.json" of the open folder into memory (takes redeTrava). A missing or damaged file
// leaves a computer outside any network named after its host.
void redeLer();
// Writes redeCfg whole, the station key protected; nothing is written when protecting fails.
// The caller holds redeTrava.
Resultado<void> redeGravar();

// This computer's role in the clinic network: "base", "estacao" or empty.
std::string papel();
// The open account's id; empty while none is open.
std::string redeContaAberta();
// Whether a station naming this account may use this computer's data.
bool redeMesmaConta(const std::string& conta);
// The refusal for a station whose account does not match.
std::string redeMsgRecusa(const std::string& conta);
