#pragma once
// The state of one signing, shared by the writer, the driver and the signature steps.
#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "pades/sign/sign.hpp"

namespace sign {

struct xrefEntry {
  uint32_t ID = 0;
  int64_t Offset = 0;
  int Generation = 0;
  bool Free = false;
};

struct CatalogData {
  uint32_t ObjectId = 0;
  std::string RootString;
};
struct VisualSignData {
  uint32_t pageObjectId = 0;
  uint32_t objectId = 0;
};
struct InfoData {
  uint32_t ObjectId = 0;
};

struct SignContext {
  std::istream* InputFile = nullptr;
  const Destino* OutputFile = nullptr;
  std::string OutputBuffer;
  sign::SignData SignData;
  sign::CatalogData CatalogData;
  sign::VisualSignData VisualSignData;
  sign::InfoData InfoData;
  LeitorPDF* PDFReader = nullptr;
  int64_t NewXrefStart = 0;
  std::array<int64_t, 4> ByteRangeValues{};
  uint32_t SignatureMaxLength = 0;
  uint32_t SignatureMaxLengthBase = 1024;
  std::vector<sign::SignData> existingSignatures;
  uint32_t lastXrefID = 0;
  std::vector<xrefEntry> newXrefEntries;
  std::vector<xrefEntry> updatedXrefEntries;
  int passes = 0;  // passes begun; a token asks its PIN once per pass, so they are bounded
  size_t inicioDicionario = 0;  // where this pass's signature dictionary begins in the output

  // writer
  Resultado<uint32_t> getLastObjectIDFromXref();
  uint32_t getNextObjectID();
  Resultado<uint32_t> addObject(std::string_view conteudo);
  Resultado<void> updateObject(uint32_t id, std::string_view conteudo);
  Resultado<void> writeObject(uint32_t id, std::string_view conteudo);
  Resultado<std::string> createCatalog();
  Resultado<void> writeXref();
  Resultado<void> writeIncrXrefTable();
  Resultado<void> writeXrefStream();
  Resultado<void> writeTrailer();
  Resultado<void> updateByteRange();
  // driver
  Resultado<void> SignPDF();
  std::string createSignaturePlaceholder();
  std::string createTimestampPlaceholder();
  Resultado<std::vector<sign::SignData>> fetchExistingSignatures();
  Resultado<void> fetchRevocationData();
  Resultado<std::string> createVisualSignature(bool visivel, uint32_t pagina, double llx,
                                               double lly, double urx, double ury);
  Resultado<std::string> createIncPageUpdate(uint32_t pagina, uint32_t widget);
  Resultado<std::string> createAppearance(double llx, double lly, double urx, double ury);
  // signature
  Resultado<void> replaceSignature();
  Resultado<std::string> createSignature();
  Resultado<std::string> GetTSA(std::initializer_list<std::string_view> dados);
};

std::string createPropBuild();
// One value of the old catalog, written as the catalog's own bytes would hold it.
void serializeCatalogEntry(std::string& saida, uint32_t dono, const ValorPDF& valor);
// The page of the given number (from 1) under the page tree's root.
Resultado<ValorPDF> findPageByNumber(uint32_t pagina, const ValorPDF& raiz);

// The values of the signing-certificate (version 2) and signature-policy attributes.
std::string signingCertV2(X509* certificado);
std::string sigPolicy(const Politica& politica);

// The CAdES SignedData over the content, signed by the signer, with the certificate and chain.
Resultado<std::string> buildCAdES(std::initializer_list<std::string_view> conteudo,
                                  Assinante& assinante, X509* certificado,
                                  const std::vector<Certificado>& cadeia, const Politica* politica);

}  // namespace sign
