#pragma once
// Intraoral Sensor's data folder (one subfolder per patient, each with "auxdata"), its patients and
// radiographs as one in-memory index, and the parts of reading them.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/erro.hpp"
#include "base/relogio.hpp"

struct alPac {
  std::string ID, Ficha, Nome, Inv, Nasc, Sexo, Tel, Email, CPF, End;
  int N = 0;
};

struct alImg {
  std::string Chave, Pac, Quando, Dente, Arquivo;
  std::string caminho;  // the file here; never sent to the page
};

struct alIndice {
  std::string raiz;
  std::map<std::string, alPac> pacs;
  std::vector<alImg> imgs;  // by Quando as text, folder order among equals
  std::unordered_map<std::string, size_t> porChave;
  std::string marca;
  relogio::Instante quando;
  mutable relogio::Instante checado;  // changed under the index lock only
};

// "alliage.json" in the open account's data folder, and the folder stored there ("" for none).
std::string arqAlCfg();
std::string lerAlCfg();

// The registration file names of a patient folder.
std::string alHex(std::string_view nome);
std::string alMD5(std::string_view nome);
// UTF-8 as it is (without a byte-order mark), anything else as Latin-1.
std::string alTexto(std::string_view bytes);
// The "#key#value" fields of a registration text, white space collapsed.
std::map<std::string, std::string> alCampos(std::string_view texto);

bool alEhPaciente(const std::string& pasta);
bool alValida(const std::string& pasta);
std::string alNormalizar(std::string_view pasta);
std::string alCaminhoNoUserConfig(const std::string& arquivo);
std::vector<std::string> alliagePastasDoSistema();
std::vector<std::string> alCandidatas();
std::string alRaiz();

std::string alMarca(const std::string& raiz, const std::vector<std::string>& listagem);
// File name (lower case) to its FDI tooth numbers, from auxdata\thtlst.
std::map<std::string, std::vector<std::string>> alLerDentes(const std::string& pasta,
                                                            const std::vector<std::string>& nomes);
// When the image was taken: the name's date, or the file's time; "" when neither.
std::string alQuando(std::string_view nome, std::optional<relogio::Instante> modificado);

Resultado<std::shared_ptr<const alIndice>> alIndexar();
void alDescartarIndice();
// The sensor bridge's freshness step: an index built or checked 2 to 20 s ago is compared again
// on the next alIndexar.
void alFrescar();
