#pragma once
// A private key's operation as the signing package sees it: its public key, and the signature of
// a digest already computed. A key in memory, a PKCS #11 token or another device all fit it.
#include <openssl/types.h>

#include <string>
#include <string_view>

#include "base/erro.hpp"

namespace sign {

struct OpcoesAssinatura {
  std::string hash = "SHA256";  // the digest's algorithm, as OpenSSL names it
  bool pss = false;             // RSA only: PSS instead of PKCS #1 v1.5
  int sal = -1;                 // PSS salt length; -1: the digest's length, -2: automatic
};

class Assinante {
 public:
  virtual ~Assinante() = default;
  // Owned by the signer; lives as long as it.
  virtual EVP_PKEY* chavePublica() const = 0;
  virtual Resultado<std::string> assinar(std::string_view resumo, const OpcoesAssinatura& o) = 0;
};

// A key held in memory by OpenSSL (an A1 file's key, a test key).
class AssinanteEVP : public Assinante {
 public:
  explicit AssinanteEVP(EVP_PKEY* chave);  // takes a reference of its own
  ~AssinanteEVP() override;
  AssinanteEVP(const AssinanteEVP&) = delete;
  AssinanteEVP& operator=(const AssinanteEVP&) = delete;
  EVP_PKEY* chavePublica() const override { return chave_; }
  Resultado<std::string> assinar(std::string_view resumo, const OpcoesAssinatura& o) override;

 private:
  EVP_PKEY* chave_;
};

}  // namespace sign
