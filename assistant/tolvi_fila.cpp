/*
 * Converts the event queue to JSON and back, and holds in memory the events that could not be
 * written. A change takes tolviFilaTrava, gets the lists from tolviFilaParaMudar, edits them and
 * passes them to tolviFilaGravarEm. The lock must span all of it, because the file is replaced
 * whole and naMemoria is shared. Events kept by tolviFilaLembrar join the next such read and leave
 * memory after a write that succeeds; tolviFilaLer sees just the file.
 */
#include "assistant/tolvi_fila.hpp"

#include <filesystem>
#include <map>
#include <mutex>

#include "assistant/tolvi.hpp"
#include "base/arquivo.hpp"
#include "base/log.hpp"
#include "data/pasta_conta.hpp"

namespace fs = std::filesystem;

TravaOrdenada tolviFilaTrava{posto::ajustes, "tolviFilaTrava"};

namespace {
constexpr size_t maxItens = 5000;
constexpr size_t maxFalhas = 200;

// Events whose queueing write failed, by queue file, under tolviFilaTrava.
std::map<std::string, std::vector<tolviEvento>> naMemoria;

// Keeps the newest n; the number dropped.
size_t cortar(std::vector<tolviEvento>& v, size_t n) {
  // The lists run oldest first, so the surplus goes from the front: 203 entries with n = 200 lose
  // the first 3, and 3 is returned.
  if (v.size() <= n) return 0;
  size_t fora = v.size() - n;
  v.erase(v.begin(), v.begin() + std::ptrdiff_t(fora));
  return fora;
}
}  // namespace

tolviEvento tolviEventoDe(const json& j) {
  tolviEvento e;
  membroTolerante(j, "id", e.id);
  membroTolerante(j, "evento", e.evento);
  if (auto it = j.find("dados"); it != j.end() && it->is_object()) e.dados = *it;
  membroTolerante(j, "pid", e.pid);
  membroTolerante(j, "appt", e.appt);
  membroTolerante(j, "em", e.em);
  membroTolerante(j, "tent", e.tent);
  membroTolerante(j, "prox", e.prox);
  membroTolerante(j, "ultimo", e.ultimo);
  membroTolerante(j, "fim", e.fim);
  return e;
}

ojson tolviEventoJSON(const tolviEvento& e) {
  ojson j = {{"id", e.id}, {"evento", e.evento}};
  // A null and an empty object are both left out, and tolviEventoDe then leaves dados null.
  if (e.dados.is_object() && !e.dados.empty()) j["dados"] = e.dados;
  campoSeHouver(j, "pid", e.pid);
  campoSeHouver(j, "appt", e.appt);
  j["em"] = e.em;
  campoSeHouver(j, "tent", e.tent);
  campoSeHouver(j, "prox", e.prox);
  campoSeHouver(j, "ultimo", e.ultimo);
  campoSeHouver(j, "fim", e.fim);
  return j;
}

namespace {
std::vector<tolviEvento> listaDe(const json& j, const char* nome) {
  std::vector<tolviEvento> r;
  // A missing list reads as empty and an entry that is not an object is skipped, so one bad entry
  // does not cost the others.
  if (auto it = j.find(nome); it != j.end() && it->is_array())
    for (const auto& x : *it)
      if (x.is_object()) r.push_back(tolviEventoDe(x));
  return r;
}
}  // namespace

std::string arqTolviFila() { return textoDoCaminho(caminhoFs(pastaDados()) / "tolvi-fila.json"); }

tolviFila tolviFilaLerDe(const std::string& caminho) {
  json j;
  if (!lerJSONErro(caminho, j) || !j.is_object()) return {};
  return {listaDe(j, "itens"), listaDe(j, "falhas")};
}

tolviFila tolviFilaLer() { return tolviFilaLerDe(arqTolviFila()); }

namespace {
Resultado<void> gravarFila(const std::string& caminho, const tolviFila& f) {
  ojson itens = ojson::array();
  for (const auto& e : f.itens) itens.push_back(tolviEventoJSON(e));
  ojson j = {{"itens", std::move(itens)}};
  if (!f.falhas.empty()) {
    ojson falhas = ojson::array();
    for (const auto& e : f.falhas) falhas.push_back(tolviEventoJSON(e));
    j["falhas"] = std::move(falhas);
  }
  return gravarJSON(caminho, j);
}
}  // namespace

Resultado<void> tolviFilaGravar(const tolviFila& f) { return gravarFila(arqTolviFila(), f); }

tolviFila tolviFilaParaMudar(const std::string& caminho) {
  // Must come before the read: tolviFilaLerDe gives two empty lists for a damaged file, and the
  // next write would then replace it.
  tolviSepararEstragado(caminho);
  tolviFila f = tolviFilaLerDe(caminho);
  // Copied, not moved: if the write fails, the events are still in memory for the next attempt.
  if (auto it = naMemoria.find(caminho); it != naMemoria.end())
    f.itens.insert(f.itens.end(), it->second.begin(), it->second.end());
  return f;
}

Resultado<void> tolviFilaGravarEm(const std::string& caminho, tolviFila& f) {
  if (size_t fora = cortar(f.itens, maxItens))
    logar("tolvi: fila de avisos cheia; {} avisos mais antigos saíram", fora);
  cortar(f.falhas, maxFalhas);
  auto w = gravarFila(caminho, f);
  if (w) naMemoria.erase(caminho);
  return w;
}

void tolviFilaLembrar(const std::string& caminho, const std::vector<tolviEvento>& eventos) {
  // Kept per file, so events of one account folder cannot end up in the queue of another.
  auto& m = naMemoria[caminho];
  m.insert(m.end(), eventos.begin(), eventos.end());
  cortar(m, maxItens);
}

json tolviWebSituacao() {
  tolviFila f;
  {
    std::lock_guard g(tolviFilaTrava);
    f = tolviFilaLer();
  }
  int tentando = 0;
  std::string ultimoErro;
  for (const auto& e : f.itens)
    if (e.tent > 0) {
      ++tentando;
      // Overwritten by each retried event, so the one nearest the end of the queue decides.
      ultimoErro = e.ultimo;
    }
  json falhas = json::array();
  for (auto it = f.falhas.rbegin(); it != f.falhas.rend(); ++it)
    falhas.push_back({{"id", it->id}, {"evento", it->evento}, {"em", it->em}, {"fim", it->fim},
                      {"tentativas", it->tent}, {"motivo", it->ultimo}});
  return {{"fila", f.itens.size()}, {"tentando", tentando}, {"ultimoErro", ultimoErro}, {"falhas", std::move(falhas)}};
}

Resultado<void> tolviWebLimpar(bool tudo) {
  std::lock_guard g(tolviFilaTrava);
  std::string caminho = arqTolviFila();
  // The remembered events come along, so with tudo they are dropped too once the write succeeds.
  tolviFila f = tolviFilaParaMudar(caminho);
  f.falhas.clear();
  if (tudo) f.itens.clear();
  return tolviFilaGravarEm(caminho, f);
}
