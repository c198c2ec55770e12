#pragma once
// The client of the national NFS-e service: the issuing service (Sefin) and the document service
// (ADN), both over mutual TLS with the clinic's certificate. Every failure says whether the
// service may have acted (TipoErro::incerto) or certainly did not (TipoErro::certo); a refusal the
// service states is a result, not an error.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/erro.hpp"
#include "base/http_cliente.hpp"
#include "nfse/configuracao.hpp"
#include "signing/certificados.hpp"

struct nfseErro {
  std::string codigo, descricao, complemento;
  bool operator==(const nfseErro&) const = default;
};
void to_json(nlohmann::ordered_json& j, const nfseErro& e);

struct resEmissao {
  bool ok = false;
  int status = 0;
  std::string chave, numero, dhProc;
  std::vector<nfseErro> erros, alertas;
};

struct RespostaSefin {
  long status = 0;
  std::string corpo;
};

class sefin {
 public:
  nfseCfg c;
  // The DANFSe's waits between attempts; tests put their own.
  std::function<void(std::chrono::seconds)> esperar;

  // The status and the body (cut at 32 MiB) of one request; a failure's text is ready for the
  // user, and a device certificate's failure (a cancelled PIN, say) keeps its erroCert as causa.
  Resultado<RespostaSefin> pedir(const std::string& metodo, const std::string& url,
                                 const std::optional<nlohmann::json>& corpo, const std::string& accept) const;
  Resultado<resEmissao> emitir(const std::string& dps) const;
  // Empty when the service knows no such DPS or note.
  Resultado<std::string> chavePorDPS(const std::string& idDps) const;
  Resultado<std::string> consultar(const std::string& chave) const;
  // Empty when the event was registered; else the service's reasons.
  Resultado<std::vector<nfseErro>> evento(const std::string& chave, const std::string& pedido) const;
  Resultado<std::string> danfse(const std::string& chave) const;

 private:
  friend sefin novoSefin(const nfseCfg&, const nfseCert&);
  std::shared_ptr<ConexoesHTTP> conexoes_;
  std::function<bool(ssl_ctx_st*)> tls_;
  std::chrono::milliseconds tempo_{60000};
};

sefin novoSefin(const nfseCfg& cfg, const nfseCert& cert);

// The text value of a key found without regard to case; empty when missing or not a text.
std::string pegarS(const nlohmann::json& objeto, std::string_view chave);
std::vector<nfseErro> listaErros(const nlohmann::json* valor);
// The bytes between the first "<marca>" and the next "</marca>"; empty when either is missing.
std::string tagXML(std::string_view xml, std::string_view marca);
