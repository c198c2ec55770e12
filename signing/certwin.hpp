#pragma once
// Certificates kept on a device (a token, a smart card, a cloud certificate's app): the error
// kinds with their fixed messages, the serialised signer over a device key, the store interface
// and the per-folder cache of opened certificates, the stored reference and the page's summary.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"
#include "pades/sign/assinante.hpp"
#include "pades/sign/sign.hpp"

// The detail of a certificate's failure; the Erro's text is `msg`.
struct erroCert {
  std::string tipo;  // "cancelado", "ausente", "tempo", "pin", "bloqueado", "ocupado", "programa",
                     // "nao-achado", "nao-aceita", "negado" or "outro"
  std::string msg;
  uint32_t codigo = 0;
};

// The fixed message of a kind, empty for a kind without one ("outro").
const std::string& textoErroCert(std::string_view tipo);
Erro novoErroCert(std::string tipo, uint32_t codigo);
// True when the error carries an erroCert whose kind is neither "pin", "nao-aceita" nor "outro":
// a batch stops at it instead of failing each item the same way.
bool erroCertDoLote(const Erro& e);
// The kind of a status code of Windows, the smart-card service or a key storage provider (kept for
// the Windows build); "outro" for any other.
std::string tipoErroWindows(uint32_t codigo);

// The whole of one signature through signerWin: the wait for the turn and the device call.
extern std::chrono::milliseconds cwLimite;

// One signature at a time on a device key, bounded by cwLimite, and every returned signature
// checked against the certificate before it is handed on.
class signerWin : public sign::Assinante {
 public:
  using Fazer = std::function<Resultado<std::string>(std::string resumo, sign::OpcoesAssinatura o)>;
  signerWin(EVP_PKEY* pub, Fazer fazer);  // takes a reference of its own to pub
  ~signerWin() override;
  EVP_PKEY* chavePublica() const override { return pub_; }
  Resultado<std::string> assinar(std::string_view resumo, const sign::OpcoesAssinatura& o) override;

 private:
  struct Vez;
  EVP_PKEY* pub_;
  Fazer fazer_;
  std::shared_ptr<Vez> vez_;
};

// Whether the signature is the key's over the digest (PSS or PKCS #1 v1.5 for RSA, ASN.1 ECDSA).
Resultado<void> conferirAssinatura(EVP_PKEY* pub, std::string_view resumo, std::string_view assinatura,
                                   const sign::OpcoesAssinatura& o);

struct certRef {
  std::string sha1, sha256, titular, docTipo, docNum, emissor, validoAte, tipo;
};
void to_json(nlohmann::json& j, const certRef& r);
void from_json(const nlohmann::json& j, certRef& r);

struct certWin {
  sign::Certificado cert;
  std::vector<sign::Certificado> cadeia;  // the issuers, the certificate itself left out
  std::string provedor;
  std::shared_ptr<signerWin> signer;      // null in a listing's display entries
  std::function<void()> fechar;           // releases the key; returns at once
  certRef ref() const;
};

// Where the certificates come from: a device store, or a test's scriptable one.
class lojaCertificados {
 public:
  virtual ~lojaCertificados() = default;
  virtual Resultado<std::shared_ptr<certWin>> abrir(const std::string& sha1) = 0;
  virtual Resultado<std::vector<std::shared_ptr<certWin>>> listar() = 0;
};
// The store in use; null gives back the system's.
void definirLojaCertificados(std::shared_ptr<lojaCertificados> loja);
// The system's store, made at the first use: tokens and smart cards through PKCS #11 on Linux
// (certwin_linux.cpp), the user's certificate store on Windows (certwin_windows.cpp).
std::shared_ptr<lojaCertificados> lojaDoSistema();

struct Impressoes {
  std::string sha1, sha256;  // upper-case hexadecimal
};
Impressoes impressoes(std::string_view der);
std::string derDe(X509* c);

// The local date of t: year-month-day (2027-03-01), or day/month/year when brasileira.
std::string dataLocal(std::chrono::system_clock::time_point t, bool brasileira);
// Whole days until t, -1 once it has passed.
long long diasAte(std::chrono::system_clock::time_point t);
// The certificate's validity as points in time.
std::chrono::system_clock::time_point validoAte(X509* c);
std::chrono::system_clock::time_point validoDesde(X509* c);

// The name's first common name as UTF-8, empty when it has none.
std::string nomeComum(X509_NAME* nome);

// The cached or newly opened certificate of the reference, for the open data folder.
Resultado<std::shared_ptr<certWin>> abrirCertWin(const certRef& r);
Resultado<std::vector<std::shared_ptr<certWin>>> listarCertWin();
// The page's summary: sha1, titular, docTipo, documento (a CPF masked), emissor, validoAte, dias,
// tipo and avisos.
nlohmann::ordered_json resumoCertWin(const certWin& c);
