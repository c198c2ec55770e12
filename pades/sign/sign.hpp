#pragma once
// The PAdES signing package: one incremental update appended to a PDF document, holding the
// signature dictionary, its widget, a new catalog and the cross-reference section, with a CMS
// signature written into the dictionary's reservation.
#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/erro.hpp"
#include "pades/sign/assinante.hpp"
#include "pades/sign/helpers.hpp"
#include "pades/sign/leitor_pdf.hpp"

namespace sign {

// A certificate shared by reference (X509_free when the last owner goes).
using Certificado = std::shared_ptr<X509>;
Certificado adotarCertificado(X509* c);  // takes the caller's reference

// 1 certification (DocMDP), 2 approval (FieldMDP), 3 usage rights (UR3), 4 document time-stamp.
enum class TipoCert : uint32_t { nenhum = 0, certificacao = 1, aprovacao = 2, direitos = 3, carimbo = 4 };
using Permissao = uint32_t;  // DocMDP's P

struct SignDataSignatureInfo {
  std::string Name, Location, Reason, ContactInfo;
  std::optional<Momento> Date;
};

struct SignDataSignature {
  TipoCert CertType = TipoCert::nenhum;
  Permissao DocMDPPerm = 0;
  SignDataSignatureInfo Info;
};

struct DadosTSA {
  std::string URL, Username, Password;
  // the time-stamp authority's trusted roots; empty: the system's
  std::vector<Certificado> Raizes;
};

struct OutroRevogacao {
  std::string oid;  // dotted
  std::string bytes;
};
struct ArquivoRevogacao {
  std::vector<std::string> CRL, OCSP;  // DER
  std::optional<OutroRevogacao> Outro;
};
using FuncaoRevogacao =
    std::function<Resultado<void>(X509* cert, X509* emissor, ArquivoRevogacao& arquivo)>;

struct Aparencia {
  bool Visible = false;
  uint32_t Page = 0;
  double LowerLeftX = 0, LowerLeftY = 0, UpperRightX = 0, UpperRightY = 0;
  std::string Image;  // PNG or JPEG bytes
  bool ImageAsWatermark = false;
};

struct Politica {
  std::string OID;   // dotted
  std::string Hash;  // SHA-256 of the policy document, 32 bytes
  std::string URI;
};
// ICP-Brasil PA_PAdES_AD_RB version 1.1.
const Politica& politicaADRB();

struct SignData {
  SignDataSignature Signature;
  std::shared_ptr<Assinante> Signer;
  Resumo DigestAlgorithm = Resumo::nenhum;
  Certificado Certificate;
  std::vector<std::vector<Certificado>> CertificateChains;
  DadosTSA TSA;
  ArquivoRevogacao RevocationData;
  FuncaoRevogacao RevocationFunction;
  Aparencia Appearance;
  const Politica* Policy = nullptr;
  uint32_t objectId = 0;
};

// The sink takes the signed document (it may move the bytes out). Called once, on success only.
using Destino = std::function<Resultado<void>(std::string& documento)>;

// Signs the document read from `entrada` (whose bytes `leitor` was opened on).
Resultado<void> Sign(std::istream& entrada, const Destino& saida, LeitorPDF& leitor, SignData dados);

// The same over bytes in memory, read in place: opens the reader (or takes one already opened on
// them) and returns the signed document.
Resultado<std::string> assinarPDF(std::string_view pdf, SignData dados);
Resultado<std::string> assinarPDF(std::string_view pdf, LeitorPDF& leitor, SignData dados);

// The error of a pass whose signature did not fit: the signing was redone with more room.
const Erro& errAssinaturaRefeita();

}  // namespace sign
