#pragma once
// Over the parts of an NFS-e context (settings, certificate, client, ledger): cancelling an issued
// note with the event 101101, the readiness report, and the lookup of payments in the ledger.
// The caller holds the NFS-e lock.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/relogio.hpp"
#include "nfse/configuracao.hpp"
#include "nfse/estado.hpp"
#include "nfse/sefin.hpp"
#include "signing/certificados.hpp"

// The unsigned cancellation event of a 50-digit key, its reason already normalised; "dhEvento" is
// one minute before agora.
std::string montarEvento(const nfseCfg& cfg, const std::string& chave, long long codigo, const std::string& motivo,
                         relogio::Instante agora);

// {"status": "invalida"|"erro"|"incerta"|"rejeitada"|"cancelada", ...}; never fails as a call.
nlohmann::ordered_json cancelarNota(const nfseCfg& cfg, const nfseCert& cert, const sefin& cliente,
                                    nfseEstado& estado, const std::string& chave, long long codigo,
                                    const std::string& motivo);

nlohmann::ordered_json statusNFSe(const nfseCfg& cfg, const nfseCert& cert, const nfseEstado& estado);

// One entry per reference, in order, from the ledger alone.
nlohmann::ordered_json consultarRefs(const nfseEstado& estado, const std::vector<std::string>& refs);
