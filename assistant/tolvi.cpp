/*
 * Keeps one JSON settings record of the open data folder and hands read-only copies of it to other
 * threads. A change goes through tolviMudar, which under tolviTrava reads the file, edits the
 * record, writes it, reads it again and publishes the result. Readers take the published copy from
 * tolviCfgAtual without that lock. A folder change holds tolviTrocaTrava and raises tolviGeracao,
 * so work begun for the old folder can be recognised. The relay's state lives apart, in memory
 * only, under its own lock.
 */
#include "assistant/tolvi.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

#include "base/arquivo.hpp"
#include "base/falhas.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "cloud/nuvem.hpp"
#include "data/pasta_conta.hpp"
#include "network/rede.hpp"

namespace fs = std::filesystem;

TravaOrdenada tolviTrava{posto::arquivo, "tolviTrava"};
TravaOrdenada tolviTrocaTrava{posto::trocaDePasta, "tolviTrocaTrava"};
std::atomic<bool> tolviWebAtivo{false};
std::atomic<uint64_t> tolviGeracao{0};
Despertador tolviAcordar;
Despertador tolviWebAcordar;

namespace {
// A reader keeps the record it loaded alive through its shared_ptr, even while a newer one is
// being published.
std::atomic<std::shared_ptr<const tolviConfig>> publicado;

TravaOrdenada estadoTrava{posto::folha, "tolviEstadoTrava"};
tolviEstado estado;

// Anything but an array gives an empty table, which tolviLer then replaces with the default one.
std::vector<tolviProc> procsDe(const json& j) {
  std::vector<tolviProc> r;
  if (!j.is_array()) return r;
  for (const auto& x : j) {
    tolviProc p;
    membroTolerante(x, "nome", p.nome);
    membroTolerante(x, "dur", p.dur);
    r.push_back(std::move(p));
  }
  return r;
}

ojson arquivoDe(const tolviConfig& c) {
  ojson j = ojson::object();
  j["ligado"] = c.ligado;
  campoSeHouver(j, "servidor", c.servidor);
  campoSeHouver(j, "criado", c.criado);
  campoSeHouver(j, "segredo", c.segredo);
  campoSeHouver(j, "url", c.url);
  // An empty table is left out of the file. tolviLer fills in the defaults, so a change that
  // leaves the table alone writes them out.
  if (!c.procs.empty()) {
    ojson ps = ojson::array();
    for (const auto& p : c.procs) ps.push_back(ojson{{"nome", p.nome}, {"dur", p.dur}});
    j["procs"] = std::move(ps);
  }
  campoSeHouver(j, "profPadrao", c.profPadrao);
  campoSeHouver(j, "erro", c.erro);
  return j;
}

}  // namespace

void tolviSepararEstragado(const std::string& caminho) {
  auto bytes = lerArquivo(caminho);
  if (!bytes) return;
  auto j = jsonDecodificar(*bytes);
  // Any JSON object counts as sound, whatever its members; a file that cannot be read is not moved
  // either.
  if (j && j->is_object()) return;
  DataHora d = localDe(relogio::agoraSistema());
  std::string destino = caminho + fmt::format(".estragado-{:04}{:02}{:02}-{:02}{:02}{:02}", d.ano, d.mes,
                                              d.dia, d.hora, d.minuto, d.segundo);
  if (std::rename(caminho.c_str(), destino.c_str()) == 0)
    logar("tolvi: {} estragado guardado à parte em {}", textoDoCaminho(caminhoFs(caminho).filename()),
          textoDoCaminho(caminhoFs(destino).filename()));
}

std::vector<tolviProc> tolviProcsPadrao() {
  return {{"Avaliação", 30},           {"Urgência", 60},    {"Retorno", 60},
          {"Raspagem/profilaxia", 60}, {"Restauração", 60}, {"Clareamento", 60}};
}

std::string arqTolvi() { return textoDoCaminho(caminhoFs(pastaDados()) / "tolvi.json"); }

tolviConfig tolviLer() {
  tolviConfig c;
  json j;
  if (lerJSONErro(arqTolvi(), j) && j.is_object()) {
    membroTolerante(j, "ligado", c.ligado);
    membroTolerante(j, "servidor", c.servidor);
    membroTolerante(j, "criado", c.criado);
    membroTolerante(j, "segredo", c.segredo);
    membroTolerante(j, "url", c.url);
    if (auto it = j.find("procs"); it != j.end()) c.procs = procsDe(*it);
    membroTolerante(j, "profPadrao", c.profPadrao);
    membroTolerante(j, "erro", c.erro);
  }
  if (c.procs.empty()) c.procs = tolviProcsPadrao();
  return c;
}

Resultado<void> tolviGravar(const tolviConfig& cfg) {
  std::string caminho = arqTolvi();
  if (falhaInjetada("tolvi-config")) return falha("falha de teste ao gravar tolvi.json");
  tolviSepararEstragado(caminho);
  return gravarJSON(caminho, arquivoDe(cfg));
}

// The function passed in runs with tolviTrava held, so it must not call anything that takes that
// lock, such as tolviLerCfg or tolviRecarregar.
Resultado<void> tolviMudar(const std::function<void(tolviConfig&)>& mudar) {
  std::lock_guard g(tolviTrava);
  tolviConfig c = tolviLer();
  mudar(c);
  auto r = tolviGravar(c);
  tolviRecarregarCom(tolviLer());
  return r;
}

tolviConfig tolviLerCfg() {
  std::lock_guard g(tolviTrava);
  return tolviLer();
}

bool tolviAtivo(const tolviConfig& cfg) {
  // The test for an empty address keeps a record without one from matching a service address that
  // is itself empty.
  return cfg.ligado && !cfg.servidor.empty() && cfg.servidor == nuvemServidor() && papel() != "estacao";
}

void tolviRecarregarCom(const tolviConfig& cfg) {
  // The record is stored before the flag is raised, so a thread that sees tolviWebAtivo set by
  // this call finds this record or a newer one.
  publicado.store(std::make_shared<const tolviConfig>(cfg));
  bool ativo = tolviAtivo(cfg) && !cfg.segredo.empty() && !cfg.url.empty();
  if (!tolviWebAtivo.exchange(ativo) && ativo) tolviWebAcordar.acordar();
}

// published under the lock: a record read before a change is never published after it
void tolviRecarregar() {
  std::lock_guard g(tolviTrava);
  tolviRecarregarCom(tolviLer());
}

// The result is never null. The empty record it may give has no procedures at all, unlike one from
// tolviLer.
std::shared_ptr<const tolviConfig> tolviCfgAtual() {
  auto c = publicado.load();
  if (!c) {
    static const auto vazio = std::make_shared<const tolviConfig>();
    return vazio;
  }
  return c;
}

std::function<void()> tolviTravarTroca() {
  tolviTrocaTrava.lock();
  tolviGeracao.fetch_add(1);
  // Clearing the flag also makes the later reload see a change from off to on, so the sender wakes
  // even when both folders have webhooks active.
  tolviWebAtivo.store(false);
  // The lock outlives this call: the returned function must be called exactly once, after the
  // folder has changed. It releases the lock before reloading, and wakes the relay only once the
  // new settings are published.
  return [] {
    tolviTrocaTrava.unlock();
    tolviRecarregar();
    tolviAcordar.acordar();
  };
}

tolviEstado tolviEstadoLer() {
  std::lock_guard g(estadoTrava);
  return estado;
}

void tolviEstadoParado(const std::string& erro) {
  std::lock_guard g(estadoTrava);
  estado.recebendo = false;
  estado.erroLocal = erro;
}

void tolviEstadoRecebendo() {
  std::string agora = textoRFC3339(relogio::agoraSistema(), false);
  std::lock_guard g(estadoTrava);
  estado = {true, agora, ""};
}
