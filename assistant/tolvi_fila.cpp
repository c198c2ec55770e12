#include "assistant/tolvi_fila.hpp"

#include <filesystem>
#include <mutex>

#include "data/pasta_conta.hpp"

namespace fs = std::filesystem;

TravaOrdenada tolviFilaTrava{posto::ajustes, "tolviFilaTrava"};

namespace {
tolviEvento eventoDe(const json& j) {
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

ojson arquivoDe(const tolviEvento& e) {
  ojson j = {{"id", e.id}, {"evento", e.evento}};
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

std::vector<tolviEvento> listaDe(const json& j, const char* nome) {
  std::vector<tolviEvento> r;
  if (auto it = j.find(nome); it != j.end() && it->is_array())
    for (const auto& x : *it)
      if (x.is_object()) r.push_back(eventoDe(x));
  return r;
}
}  // namespace

std::string arqTolviFila() { return (fs::path(pastaDados()) / "tolvi-fila.json").string(); }

tolviFila tolviFilaLerDe(const std::string& caminho) {
  json j;
  if (!lerJSONErro(caminho, j) || !j.is_object()) return {};
  return {listaDe(j, "itens"), listaDe(j, "falhas")};
}

tolviFila tolviFilaLer() { return tolviFilaLerDe(arqTolviFila()); }

Resultado<void> tolviFilaGravar(const tolviFila& f) {
  ojson itens = ojson::array();
  for (const auto& e : f.itens) itens.push_back(arquivoDe(e));
  ojson j = {{"itens", std::move(itens)}};
  if (!f.falhas.empty()) {
    ojson falhas = ojson::array();
    for (const auto& e : f.falhas) falhas.push_back(arquivoDe(e));
    j["falhas"] = std::move(falhas);
  }
  return gravarJSON(arqTolviFila(), j);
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
  tolviFila f = tolviFilaLer();
  f.falhas.clear();
  if (tudo) f.itens.clear();
  return tolviFilaGravar(f);
}
