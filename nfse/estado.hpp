#pragma once
// The issue ledger of one environment of the national service: which payment got which DPS
// number and which note, and the notes of other payments found under one of its numbers. It is
// written whole before and after every step of an issue, so that after a crash the next attempt
// reads what had happened. Its user holds the NFS-e lock; it has none of its own.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

#include "base/erro.hpp"
#include "nfse/configuracao.hpp"
#include "nfse/sefin.hpp"

struct nfseEstado {
  std::string arq;
  long long proximoNumero = 1;
  nlohmann::json emissoes = nlohmann::json::object();     // payment reference -> record
  nlohmann::json encontradas = nlohmann::json::object();  // code found in the note -> note

  // The whole ledger through a temporary file; the old file stays whole when this fails.
  Resultado<void> gravar() const;
  // The payment's record, made under a new number when it has none; a failed write undoes it.
  Resultado<nlohmann::json> reservar(const std::string& ref);
  // Merges campos into the payment's record (made when missing) and writes; after a failed write
  // the change stays in memory.
  std::pair<nlohmann::json, Resultado<void>> atualizarGravando(const std::string& ref, const nlohmann::json& campos);
  // The found note under codigo becomes the payment's record, unless a record already holds its
  // key; a failed write is not reported.
  std::optional<nlohmann::json> adotar(const std::string& ref, const std::string& codigo);
};

// "estado-<ambiente>.json" in the NFS-e folder; a missing file is an empty ledger.
Resultado<nfseEstado> abrirEstadoNFSe(const std::string& ambiente);
// A whole number from a ledger value, its fraction dropped; 0 for what is not a number.
long long inteiroDoEstado(const nlohmann::json& valor);
// UTC with milliseconds: 2025-03-10T12:05:07.123Z.
std::string agoraISO();

// A client of the national service straight from the settings, for the diagnostics: nothing
// cached, the ledger not opened.
struct SefinDeTeste {
  sefin cliente;
  nfseCfg cfg;
};
Resultado<SefinDeTeste> sefinParaTeste();
