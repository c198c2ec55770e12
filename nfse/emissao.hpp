#pragma once
// The NFS-e context (settings, certificate, client and ledger, cached while none of them changed)
// and the idempotent issue of one note: the payment reference is the key, the ledger is written
// before every send, and every doubt is settled by asking the service before sending again.
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/erro.hpp"
#include "nfse/configuracao.hpp"
#include "nfse/dps.hpp"
#include "nfse/estado.hpp"
#include "nfse/sefin.hpp"
#include "signing/certificados.hpp"

// The result of one note; every key but "ref" and "status" is left out when empty or false.
struct resNota {
  std::string ref, status, chave, numero, emitidaEm, ambiente;
  bool jaEmitida = false, recuperada = false;
  std::string mensagem;
  std::vector<nfseErro> erros, alertas;
};
void to_json(nlohmann::ordered_json& j, const resNota& r);

struct nfseCtx {
  nfseCfg cfg;
  nfseCert cert;
  sefin cliente;
  nfseEstado estado;
  std::string chave;                 // what the context was built from
  std::optional<Erro> falhaCert;     // a certificate failure that stops the rest of the batch

  resNota emitirUma(const nfseNota& nota);

  struct Achado {
    std::optional<nlohmann::json> registro;  // this payment's note, recorded
    bool renumerar = false;                  // the number belongs to another note or to none
  };
  // Whether the record's last DPS became a note at the service, and whose.
  Resultado<Achado> recuperar(const std::string& ref, const nlohmann::json& registro);
  // A fresh DPS number for the payment, the old one kept in "anteriores".
  nlohmann::json renumerar(const std::string& ref);
};

// Held for a whole NFS-e request: the cached context, its ledger and the NFS-e folder's files.
std::mutex& nfseTrava();
// The cached context while its key still matches, else a new one. The caller holds nfseTrava.
Resultado<std::shared_ptr<nfseCtx>> contextoNFSe();
// After a new certificate: the next request builds its context anew. The caller holds nfseTrava.
void descartarContextoNFSe();
