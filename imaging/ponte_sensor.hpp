#pragma once
// The sensor bridge's choice of program: which X-ray acquisition programs are installed (known
// program folders, the list of installed software, the VDDS programs), which one the account
// uses on this computer ("ponte-sensor.json"), and the checks on a program or image folder the
// user names. Windows paths reach files here through the platform layer (drive map).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/json.hpp"

struct PsProg {
  std::string id, nome, marca, exe, fonte, modo;
  std::string vdds;  // the VDDS section name, for its patient file
};
ojson psProgJson(const PsProg& p);

// One entry of the list of installed software.
struct PsInst {
  std::string nome, editor, pasta, icone;
};

// "ponte-sensor.json".
struct PsCfg {
  std::string programa;  // "": automatic; "nenhum"; "outro"; or a detected program's id
  std::string exe, sha256, nome;  // for "outro"
  std::string pasta;              // where the program writes its images
};
std::string arqPsCfg();
// A missing, unreadable or invalid file reads as the automatic choice.
PsCfg lerPsCfg();
ojson psCfgJson(const PsCfg& c, bool comSha256);

// One row of the known programs.
struct PsConhecido {
  std::string_view id, nome, marca, fonte, modo;
  std::vector<std::string_view> caminhos, palavras, exes;
};
const std::vector<PsConhecido>& psConhecidos();

std::vector<std::string> psRaizesProgramas();
std::vector<PsInst> psInstalados();
// Trimmed; a quoted path alone; an icon index (",0") dropped.
std::string psLimparCaminho(std::string_view s);
bool psDesinstalador(std::string_view nomeArquivo);
// The first file of one of the names (without case) in the folder, then in its subfolders down to
// `profundidade` levels; "" when none.
std::string psAcharArq(const std::string& pasta, const std::vector<std::string_view>& nomes, int profundidade);
std::string psExeDaInstalacao(const PsInst& inst, const PsConhecido& linha);
// Sections and keys in upper case.
using PsIniDados = std::map<std::string, std::map<std::string, std::string>>;
PsIniDados psIni(std::string_view texto);
std::vector<PsProg> psLerVDDS();
// The installed programs, known rows first; a list younger than 60 s is reused unless forced.
std::vector<PsProg> psDetectar(bool forcar);

struct PsAtivo {
  PsProg prog;  // empty id: none
  std::string pasta;
  bool automatico = false;
  std::string erro;
};
PsAtivo psAtivo();
// The last check before the program is started.
Resultado<void> psConferir(const PsProg& p);

bool psCaminhoDeRede(std::string_view s);
bool psDiscoFixo(std::string_view caminho);
bool psMesmoArquivo(std::string_view a, std::string_view b);
bool psDentroDe(std::string_view caminho, std::string_view pasta);
Resultado<void> psExeDoSistema(std::string_view caminho);
Resultado<std::string> psSha256(std::string_view caminho);
Resultado<std::string> psValidarExe(std::string_view texto);
Resultado<std::string> psValidarPasta(std::string_view texto);

// The bridge's nine routes: "/sensor/estado", "/sensor/escolha", the opening's four and the waits' three.
void ponteSensorRotas(Roteador& r);
