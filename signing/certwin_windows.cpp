// Windows' side of the device certificates. Tokens and smart cards reach Windows through its own
// certificate store, not through PKCS #11 (p11-kit is a Linux library): until that store is read
// here, it lists no certificate and a chosen one is not found. A1 files sign as on Linux.
#include "signing/certwin.hpp"

namespace {
class lojaSemCertificados : public lojaCertificados {
 public:
  Resultado<std::shared_ptr<certWin>> abrir(const std::string&) override {
    return std::unexpected(novoErroCert("nao-achado", 0));
  }
  Resultado<std::vector<std::shared_ptr<certWin>>> listar() override { return std::vector<std::shared_ptr<certWin>>{}; }
};
}  // namespace

std::shared_ptr<lojaCertificados> lojaDoSistema() { return std::make_shared<lojaSemCertificados>(); }
