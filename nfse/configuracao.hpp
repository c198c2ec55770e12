#pragma once
// The NFS-e settings of the open account: the folder of the NFS-e files, "config.json" in its
// stored form, its normalisation into the working configuration with every default and every
// problem, the endpoints of the two environments, the one-time import of the older standalone
// bridge's setup and the check that a certificate belongs to the clinic.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/erro.hpp"
#include "signing/certwin.hpp"

// "config.json" as stored. Absent optional numbers differ from 0.
struct nfseCfgArq {
  std::string ambiente;
  struct Certificado {
    std::string arquivo, senha, senhaCifrada;
    std::optional<certRef> windows;
  } certificado;
  struct Prestador {
    std::string cnpj, cpf, inscricaoMunicipal, codigoMunicipio, fone, email;
  } prestador;
  struct Tributacao {
    std::optional<long long> opcaoSimples, regimeApuracaoSN, regimeEspecial, retencaoISS;
    std::string codigoServico, codigoNBS, codigoMunicipal;
    std::optional<double> percentualTributosSN;
  } tributacao;
  struct Dps {
    std::string serie;
    long long numeroInicial = 0;
  } dps;
  std::string assinatura;
  struct Urls {
    std::optional<std::string> sefin, adn;
  };
  std::map<std::string, Urls> urls;
  long long timeoutSegundos = 0;
};

// The working configuration; made by normalizarNFSe and never changed after.
struct nfseCfg {
  std::string ambiente;
  int tpAmb = 2;
  std::string sefin, adn;
  std::string arqCert, senha;
  std::optional<certRef> certWin;
  std::string cnpj, cpf, cMun, im, fone, email;
  int opSimpNac = 3;
  long long regApTribSN = 0, regEspTrib = 0, tpRetISSQN = 1;
  std::string cTribNac, cNBS, cTribMun;
  double pTotTribSN = 0;
  std::string perfil, versao, algAssin, algHash;
  bool sha1 = false;
  std::string serie;
  long long numeroInicial = 1;
  std::chrono::seconds timeout{60};
};

// Identifiers of the XML signature and the document's namespace, defined once.
namespace nfseXML {
inline constexpr const char* ns = "http://www.sped.fazenda.gov.br/nfse";
inline constexpr const char* dsig = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* c14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr const char* envelopada = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
inline constexpr const char* rsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
inline constexpr const char* sha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
inline constexpr const char* rsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
inline constexpr const char* sha1 = "http://www.w3.org/2000/09/xmldsig#sha1";
}  // namespace nfseXML

// The default endpoints of an environment ("producao" or "homologacao"); nothing for another name.
struct EnderecosNFSe {
  std::string sefin, adn;
};
std::optional<EnderecosNFSe> enderecosPadrao(const std::string& ambiente);

// The decimal digits of s, in order.
std::string soDigitos(std::string_view s);

// "TAVIK_NFSE_DIR" when set, else "nfse" in the open account's data folder.
std::string pastaNFSe();
std::string arqConfigNFSe();

Resultado<nfseCfgArq> lerCfgArq();
// Decodes the stored form; the error names what does not fit.
Resultado<nfseCfgArq> cfgArqDeJSON(std::string_view texto);
std::string cfgArqParaJSON(const nfseCfgArq& a);
// A clear password is sealed into "senhaCifrada" first: the program never writes one in the clear.
Resultado<void> gravarCfgArq(nfseCfgArq arquivo);
Resultado<nfseCfg> normalizarNFSe(const nfseCfgArq& arquivo);

// The account id for the marker, and whether the older bridge's setup may come into this folder.
std::pair<std::string, bool> nfsePodeImportar();
void importarPonteAntiga();

// Nothing when the certificate's holder is the clinic; else the message for the user.
std::optional<std::string> nfseCertDaClinica(const nfseCfg& cfg, const std::string& docTipo,
                                             const std::string& docNum);
