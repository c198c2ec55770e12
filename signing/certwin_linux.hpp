#pragma once
// The certificate store of this system: tokens and smart cards through PKCS #11, the modules
// registered with p11-kit (OpenSC's for smart cards and most tokens; vendors' register the same
// way). The PIN is asked through a pinentry program (the Assuan protocol).
#include <string>

#include "signing/certwin.hpp"

class lojaPkcs11 : public lojaCertificados {
 public:
  explicit lojaPkcs11(std::string pinentry = "pinentry") : pinentry_(std::move(pinentry)) {}
  // The certificate whose DER has that SHA-1, RSA only, its chain from the token's other
  // certificates; the key is logged into at the first signature.
  Resultado<std::shared_ptr<certWin>> abrir(const std::string& sha1) override;
  // Every X.509 certificate of every token (at most 2000) that has a key or hides its keys
  // behind a login.
  Resultado<std::vector<std::shared_ptr<certWin>>> listar() override;

 private:
  std::string pinentry_;
};

// The certificate error of a PKCS #11 return value.
Erro cwErro(unsigned long rv);

// Asks the PIN through the pinentry program; "cancelado" when the user cancels.
Resultado<std::string> pedirPIN(const std::string& programa, const std::string& descricao);
