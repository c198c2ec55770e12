#pragma once
// Each professional's signing certificate on this computer (an A1 file with its password, or a
// device certificate chosen by its fingerprint), kept in the folder "Assinatura" of the open
// account, and the PAdES signature of the chart's documents with it.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"
#include "base/trava_ordenada.hpp"
#include "signing/certificados.hpp"

class Roteador;

struct assinProf {
  std::string Arquivo, SenhaCifrada, Titular, CPF, Emissor, ValidoAte;
  int64_t Cadeia = 0;
  std::string Origem, SHA1, SHA256, Tipo;
  bool windows() const { return Origem == "windows"; }
};
nlohmann::ordered_json paraJSON(const assinProf& a);
void preencher(const nlohmann::json& j, assinProf& a);

// A certificate opened for signing: the record and the issuers put into the signature, in order.
struct certAssin {
  nfseCert nc;
  std::vector<sign::Certificado> cadeia;
};

// Around "assinatura.json" and the other files of the folder; taken before bancoTrava.
extern TravaOrdenada assinTrava;

// 1 to 64 characters, each an ASCII letter, a digit, "_" or "-".
bool idProfValido(std::string_view id);

std::string pastaAssinatura();
// A missing, unreadable or malformed file has no entries.
std::map<std::string, assinProf> lerAssinCfg();
Resultado<void> gravarAssinCfg(const std::map<std::string, assinProf>& cfg);
nlohmann::json resumoAssin(const assinProf& a);

// The caller holds assinTrava.
Resultado<certAssin> abrirCertProf(const std::string& id);
Resultado<certAssin> abrirCertProfWindows(const std::string& id, const assinProf& a);
Resultado<std::string> assinarPDF(std::string_view pdf, const certAssin& c, const std::string& motivo,
                                  const std::string& local, std::chrono::system_clock::time_point quando);
// A message for the user; empty when the certificate may sign for the professional.
std::string conferirCPFProf(const std::string& id, const std::string& docTipo, const std::string& docNum);
// The CPF digits registered for the professional in the team list; empty when none.
Resultado<std::string> cpfDoProf(const std::string& id);

// "/assinatura/": state, A1 installation, removal, the device list and choice, signing.
void assinaturaRotas(Roteador& r);
