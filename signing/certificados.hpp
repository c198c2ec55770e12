#pragma once
// ICP-Brasil certificates: the A1 file reader, the holder's document, the issuer and kind
// checks, and the choice of a device certificate with its test signature. The invoices and the
// professionals' signatures both sign with the record `nfseCert`.
#include <openssl/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"
#include "pades/sign/sign.hpp"
#include "signing/certwin.hpp"

// A TLS client certificate: the DER chain (leaf first), the key (an RSA key or a device signer),
// and the signature schemes a device key accepts (empty: no restriction).
struct tlsCert {
  std::vector<std::string> der;
  std::shared_ptr<EVP_PKEY> chave;
  std::shared_ptr<sign::Assinante> signer;
  sign::Certificado folha;
  std::vector<uint16_t> esquemas;
};

struct nfseCert {
  std::shared_ptr<EVP_PKEY> chave;          // the A1 file's RSA key
  std::shared_ptr<sign::Assinante> signer;  // a device certificate's signer
  bool windows = false;
  std::string tipo;
  sign::Certificado cert;
  std::vector<sign::Certificado> cadeia;
  std::string titular, docTipo, docNum;
  std::chrono::system_clock::time_point validoAte;
  std::string certB64;
  tlsCert tls;
};

// An A1 file (PKCS #12) with its password.
Resultado<nfseCert> lerCertificado(std::string_view pfx, const std::string& senha);

struct Documento {
  std::string tipo;  // "CNPJ", "CPF" or empty
  std::string numero;
};
// From the ICP-Brasil otherNames of SubjectAltName, else from the end of the common name.
Documento documentoCert(X509* c);
// Whether the two documents name the same holder (a CNPJ by its root of 8 digits).
bool certConfereDoc(std::string_view tipo, std::string_view numero, std::string_view outro);
// One of the issuer's Organization values is "ICP-Brasil".
bool certICP(X509* c);
// "A1", "A2", "A3", "A4" or empty: by the ICP-Brasil policy, else by the key's provider.
std::string tipoCert(X509* c, std::string_view provedor);

struct Escolha {
  std::shared_ptr<certWin> cert;  // null when refused
  certRef ref;
  std::string msg;  // for the user; empty when chosen
};
Escolha escolherCertWin(const std::string& sha1);
// The record over an opened device certificate, its chain completed when it reaches no root.
Resultado<nfseCert> certNFSeDoWindows(const certRef& r);
// Signs 32 random bytes as a SHA-256 digest, so that the PIN or approval is asked now.
Resultado<void> assinaturaDeTeste(const certWin& c);
