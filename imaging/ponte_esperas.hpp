#pragma once
// The sensor bridge's waits for new X-ray images: what a source (a watched folder, or the SOPRO,
// Intraoral Sensor and NanoPix indexes) held when the wait began, what is new at each poll, files
// still being written held back, and a watched folder's files served only once a wait reported
// them. "/sensor/novas", "/sensor/arquivo" and "/sensor/parar".
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "base/relogio.hpp"
#include "base/trava_ordenada.hpp"

struct PsImg {
  std::string chave, fonte, pac, quando, arquivo, dente, sensor;
  // a watched folder's file: never sent to the page
  std::string caminho;
  std::uint64_t tam = 0;
  std::int64_t modNs = 0;
};
ojson psImgJson(const PsImg& i);

// "ps:" and 20 hexadecimal digits of the path (lower case), size and modification time.
std::string psChavePasta(const std::string& caminho, std::uint64_t tam, std::int64_t modNs);
// The images of a folder (four levels of subfolders, hidden ones skipped, 60,000 files at most,
// images of 64 bytes or more), in the order of their paths.
Resultado<std::vector<PsImg>> psListarPasta(const std::string& pasta);

// A source's patient record of an image's "pac", when the source knows it.
using PsAcharPac = std::function<std::optional<ojson>(const std::string& pac)>;
struct PsListagem {
  std::vector<PsImg> imgs;
  PsAcharPac pac;  // empty for a watched folder
};
Resultado<PsListagem> psListarFonte(const std::string& fonte, const std::string& pasta);
// The source's index counts as old enough to be looked at again.
void psFresco(const std::string& fonte);

struct PsEspera {
  TravaOrdenada mu{posto::esperaSensor, "psEspera.mu"};
  std::string id, fonte, pasta;
  relogio::Instante inicio;
  std::atomic<std::int64_t> visto{0};  // ns since 1970: made or last polled
  std::optional<std::set<std::string>> conhecidas;
  std::map<std::string, std::uint64_t> tamanhos;  // path → size at the last listing
  std::map<std::string, std::string> arquivos;    // key → path of every image reported
};

// 24 hexadecimal digits from the system's random source.
std::string psNovoID();
// Registers a new wait (the snapshot taken first, when asked); the listing's error beside it.
std::pair<std::shared_ptr<PsEspera>, std::optional<Erro>> psNovaEspera(const std::string& fonte,
                                                                        const std::string& pasta,
                                                                        relogio::Instante inicio,
                                                                        const std::string& id, bool instantanea);
struct PsNovas {
  std::vector<PsImg> imgs;
  ojson pacientes = ojson::object();
};
Resultado<PsNovas> psNovas(PsEspera& e);
std::shared_ptr<PsEspera> psPegar(const std::string& id);
void psTirarEspera(const std::string& id);

void psNovasRota(Pedido& p, Resposta& r);
void psArquivoRota(Pedido& p, Resposta& r);
void psPararRota(Pedido& p, Resposta& r);
