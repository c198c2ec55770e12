/*
 * Keeps the busy intervals of the professionals' Google accounts fresh in one shared config
 * record. A background task waits for its tick or a wake-up and then runs a pass: bindings in the
 * local file ask Google directly, bindings held by the service are asked through it, and entries
 * left without an owner are taken out. A query's outcome becomes a change function, which
 * gaOcupMexer applies to the record as it stands at that moment, not as the pass first saw it. The
 * generation, folder and account captured at the start are compared again after the slow requests,
 * so that an answer for an earlier folder is dropped.
 */
#include "calendar/gagenda_ocupados.hpp"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/hora_local.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/tarefas.hpp"
#include "base/texto.hpp"
#include "calendar/gagenda_servico.hpp"
#include "calendar/gagenda_tarefa.hpp"
#include "data/dados.hpp"
#include "data/pasta_conta.hpp"
#include "network/rede.hpp"
#include "plataforma/recuperar.hpp"
#include "sync/local.hpp"
#include "sync/sinc_estado.hpp"

namespace {
using nlohmann::json;
using namespace std::chrono;
using namespace std::chrono_literals;

// Length in days of the window asked locally: from 10 March it ends at the midnight that starts 9
// May, so the end day itself is outside.
constexpr int diasJanela = 60;

std::mutex quandoTrava;  // leaf: held only around the two tables
// When each professional was last asked, for normal and for forced passes.
std::map<std::string, relogio::Instante> quando, quandoForcado;

std::mutex acordarTrava;  // leaf
// A wake-up not yet consumed; it outlives the moment of the call, so one that comes during a pass
// is seen by the next wait.
bool pendente = false;
// Points into the stack of esperarOuAcordar, so it is set only during a wait and cleared under the
// lock before that object dies.
std::stop_source* esperaAtual = nullptr;

// The local midnight that starts the given local day, as an instant.
relogio::Instante meiaNoite(year_month_day d) {
  tm t{};
  t.tm_year = int(d.year()) - 1900;
  t.tm_mon = int(unsigned(d.month())) - 1;
  t.tm_mday = int(unsigned(d.day()));
  // In a tm, -1 leaves open whether daylight saving applies, which depends on the date itself.
  t.tm_isdst = -1;
  return system_clock::from_time_t(tempoLocal(&t));
}

std::string texto(const json& j, const char* k) {
  std::string v;
  membroTolerante(j, k, v);
  return v;
}

json jsonDe(const gaOcupProf& e) {
  json ivs = json::array();
  for (const auto& iv : e.ivs) ivs.push_back({iv[0], iv[1]});
  json j = {{"em", e.em}, {"de", e.de}, {"ate", e.ate}, {"ivs", std::move(ivs)}};
  // The account tag is left out when empty; reading it back through texto gives the same empty
  // string.
  if (!e.g.empty()) j["g"] = e.g;
  return j;
}

// Intervals as a list of two-text lists; nothing when the shape is another.
std::optional<std::vector<gaIntervalo>> intervalosDe(const json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<gaIntervalo> r;
  for (const auto& iv : v) {
    // One malformed pair rejects the whole list, so that a partial list is not taken for the full
    // busy time.
    if (!iv.is_array() || iv.size() != 2 || !iv[0].is_string() || !iv[1].is_string()) return std::nullopt;
    r.push_back({iv[0].get<std::string>(), iv[1].get<std::string>()});
  }
  return r;
}

// The record as stored; one that does not decode counts as empty.
gaOcupReg registroDe(const Colecao& config) {
  gaOcupReg r;
  auto it = config.find("gagendaOcupado");
  if (it == config.end()) return r;
  auto v = jsonDecodificar(it->second);
  if (!v || !v->is_object()) return r;
  r.id = texto(*v, "id");
  if (auto p = v->find("porProf"); p != v->end() && p->is_object())
    for (const auto& [prof, e] : p->items()) {
      // gaOcupMexer writes the record back from what is decoded here, so an entry skipped now
      // disappears at the next write.
      if (!e.is_object()) continue;
      gaOcupProf x{texto(e, "em"), texto(e, "de"), texto(e, "ate"), texto(e, "g"), {}};
      if (auto ivs = e.find("ivs"); ivs != e.end())
        if (auto l = intervalosDe(*ivs)) x.ivs = std::move(*l);
      r.porProf[prof] = std::move(x);
    }
  return r;
}

std::map<std::string, gaNaConfig> ligacoesDe(const Colecao& config) {
  std::map<std::string, gaNaConfig> r;
  auto it = config.find("gagenda");
  if (it == config.end()) return r;
  auto v = jsonDecodificar(it->second);
  if (!v || !v->is_object()) return r;
  if (auto p = v->find("porProf"); p != v->end() && p->is_object())
    for (const auto& [prof, e] : p->items())
      r[prof] = {texto(e, "comp"), texto(e, "nome"), texto(e, "desde"),
                 texto(e, "cal"),  texto(e, "gconta"), texto(e, "chave")};
  return r;
}

// True when the folder, account or generation is no longer the one the pass captured, so its
// results must be dropped.
bool mudouAMao(uint64_t geracao, const std::string& pasta, const std::string& contaID) {
  auto [p, c] = pastaAberta();
  return gaGeracao.load() != geracao || p != pasta || c != contaID;
}

// The ticker's wait: until the moment, or until a wake-up; true when woken.
bool esperarOuAcordar(const relogio::Prazo& ate, std::stop_token st) {
  std::stop_source corte;
  {
    std::lock_guard g(acordarTrava);
    // A wake-up that came before this wait is consumed at once, without sleeping.
    if (pendente) {
      pendente = false;
      return true;
    }
    esperaAtual = &corte;
  }
  {
    // Passes the task's own stop on to the same source, so one token ends the wait for both
    // reasons. The inner block destroys the callback while the source still exists.
    std::stop_callback parar(st, [&corte] { corte.request_stop(); });
    relogio::esperar(ate, corte.get_token());
  }
  std::lock_guard g(acordarTrava);
  esperaAtual = nullptr;
  return std::exchange(pendente, false);
}
}  // namespace

bool gaOcupHora(const std::string& prof, bool forcado) {
  const auto agora = relogio::agoraSistema();
  std::lock_guard g(quandoTrava);
  auto& tabela = forcado ? quandoForcado : quando;
  // 290 s is a little under the 300 s tick: a professional asked 5 s into one pass is still due at
  // the start of the next, 295 s later.
  const auto intervalo = forcado ? 60s : 290s;
  if (auto it = tabela.find(prof); it != tabela.end() && agora - it->second < intervalo) return false;
  // Taken before the query, so a failed query also has to wait out the interval.
  tabela[prof] = agora;
  return true;
}

void gaOcupEsquecer() {
  std::lock_guard g(quandoTrava);
  quando.clear();
  quandoForcado.clear();
}

gaOcupMudanca gaOcupGravar(const std::string& prof, const std::string& chave, gaOcupProf novo) {
  return [prof, chave, novo = std::move(novo)](gaOcupReg& reg, const gaNaConfig& b) {
    // An empty key means local mode, and the binding must name this computer; with a key, it must
    // still be the service's and carry that same key. The check runs on the binding read at write
    // time, since it may have changed during the query.
    if (chave.empty() && b.comp != gaComputador()) return false;
    if (!chave.empty() && (b.comp != "servico" || b.chave != chave)) return false;
    // An answer for another Google account is refused, but only when both tags are known.
    if (!novo.g.empty() && !b.gconta.empty() && novo.g != b.gconta) return false;
    if (auto it = reg.porProf.find(prof); it != reg.porProf.end()) {
      const gaOcupProf& v = it->second;
      auto em = lerRFC3339(v.em);
      // Identical content is not written again within the hour, which spares a synced change at
      // every tick: an entry of 10:00 is left alone at 10:55 and renewed from 11:00. An unreadable
      // "em" forces the write.
      if (v.g == novo.g && v.de == novo.de && v.ate == novo.ate && v.ivs == novo.ivs && em &&
          relogio::agoraSistema() - *em < 1h)
        return false;
    }
    reg.porProf[prof] = novo;
    return true;
  };
}

gaOcupMudanca gaOcupTirar(const std::string& prof, bool soSemDono) {
  return [prof, soSemDono](gaOcupReg& reg, const gaNaConfig& b) {
    if (soSemDono && !b.comp.empty()) return false;
    // An entry served by another computer is that computer's to remove.
    if (!b.comp.empty() && b.comp != gaComputador() && b.comp != "servico") return false;
    return reg.porProf.erase(prof) > 0;
  };
}

void gaOcupMexer(uint64_t geracao, const std::string& pasta, const std::string& prof, const gaOcupMudanca& mudar) {
  // Held from the read to the write, so that the change is applied to the record it was computed
  // from; the database's own lock covers only the read.
  std::lock_guard s(sincTrava);
  if (gaGeracao.load() != geracao || pastaDados() != pasta) return;
  auto b = bancoAberto();
  gaOcupReg reg;
  gaNaConfig ligacao;
  {
    std::lock_guard g(b->trava);
    if (!bancoCarregar(*b)) return;
    const Colecao& config = b->colecoes["config"];
    reg = registroDe(config);
    auto ls = ligacoesDe(config);
    if (auto it = ls.find(prof); it != ls.end()) ligacao = it->second;
  }
  // A change that declines leaves the stored record untouched and creates nothing to sync.
  if (!mudar(reg, ligacao)) return;
  json porProf = json::object();
  for (const auto& [p, e] : reg.porProf) porProf[p] = jsonDe(e);
  json rec = {{"id", "gagendaOcupado"}, {"porProf", std::move(porProf)}};
  auto r = aplicarMudancasLocaisTravadoDe(*b, {{"config", "gagendaOcupado", jsonCompacto(rec)}}, relogio::milis(),
                                          "tavik");
  if (!r) logar("google agenda: ocupados na configuração: {}", r.error().msg);
}

gaOcupReg gaOcupLer() {
  auto b = bancoAberto();
  std::lock_guard g(b->trava);
  if (!bancoCarregar(*b)) return {};
  return registroDe(b->colecoes["config"]);
}

void gaOcupProfLocal(std::stop_token ctx, uint64_t geracao, const std::string& pasta, const std::string& contaID,
                     const std::string& prof, const gaProf& b, bool forcado) {
  if (b.token.empty() || b.apagar) return;
  if (b.erro == "religar" || b.erro == "permissao") return;
  if (!b.ocup) return gaOcupMexer(geracao, pasta, prof, gaOcupTirar(prof));
  // Asked after the checks above, so that a professional skipped there does not use up a turn.
  if (!gaOcupHora(prof, forcado)) return;
  auto acesso = gaAcesso(ctx, b.token);
  if (!acesso) return;
  const DataHora h = localDe(relogio::agoraSistema());
  const year_month_day hoje{year{h.ano} / h.mes / h.dia};
  const year_month_day fimDia{sys_days{hoje} + days{diasJanela}};
  // Both ends are computed as local midnights, so a daylight saving change inside the window does
  // not shift the end by an hour.
  auto ivs = gaFreeBusy(ctx, *acesso, meiaNoite(hoje), meiaNoite(fimDia));
  if (!ivs) {
    // Other failures keep the last known intervals in the record.
    if (!gaFaltaPermissao(ivs.error())) return;
    auto w = gaMudar(pasta, [&](gaConfig& c) {
      auto it = c.profs.find(prof);
      // The flag is cleared only on the binding that was asked; one signed in again meanwhile has
      // another tokenCif and keeps its own.
      if (it == c.profs.end() || it->second.tokenCif != b.tokenCif || !it->second.ocup) return false;
      it->second.ocup = false;
      return true;
    });
    if (!w) logar("google agenda: ocupados: {}", w.error().msg);
    return gaOcupMexer(geracao, pasta, prof, gaOcupTirar(prof));
  }
  if (mudouAMao(geracao, pasta, contaID)) return;
  gaOcupProf e{textoRFC3339(relogio::agoraSistema(), true), gaTextoDia(hoje), gaTextoDia(fimDia), gaResumo(minusculas(b.email)),
               std::move(*ivs)};
  gaOcupMexer(geracao, pasta, prof, gaOcupGravar(prof, "", std::move(e)));
}

void gaOcupProfServico(std::stop_token ctx, uint64_t geracao, const std::string& pasta,
                       const std::string& contaID, const std::string& prof, const std::string& chave,
                       const std::string& gconta, const std::string& fuso, bool forcado) {
  if (!gaOcupHora(prof, forcado)) return;
  json resp;
  auto r = gaSrvPedir(ctx, "POST", "/api/gagenda/ocupados", contaID, {},
                      json{{"prof", prof}, {"chave", chave}, {"fuso", fuso}}, &resp);
  if (!r || !resp.is_object()) return;
  if (mudouAMao(geracao, pasta, contaID)) return;
  bool semEscopo = false;
  membroTolerante(resp, "semEscopo", semEscopo);
  if (semEscopo) return gaOcupMexer(geracao, pasta, prof, gaOcupTirar(prof));
  auto ivs = resp.find("ivs");
  // An error reported by the service keeps the previous entry, as a failed request does.
  if (!texto(resp, "erro").empty() || ivs == resp.end()) return;
  auto l = intervalosDe(*ivs);
  if (!l) return;
  gaOcupProf e{texto(resp, "em"), texto(resp, "de"), texto(resp, "ate"), gconta, std::move(*l)};
  gaOcupMexer(geracao, pasta, prof, gaOcupGravar(prof, chave, std::move(e)));
}

void gaOcupVolta(bool forcado) {
  std::lock_guard g(gaPassadaTrava);
  recuperarTarefa("google agenda (ocupados)", [&] {
    if (contaPorteiro() || papel() == "estacao") return;
    const uint64_t geracao = gaGeracao.load();
    const std::stop_token ctx = gaContexto();
    const auto [pasta, conta] = pastaAberta();
    gaConfig arq;
    {
      // The file is copied under its lock, which is then free during the network requests.
      std::lock_guard a(gaArquivoTrava);
      arq = gaLer(pasta);
    }
    for (const auto& [prof, b] : arq.profs) {  // std::map: ascending ids
      if (gaGeracao.load() != geracao) return;
      gaOcupProfLocal(ctx, geracao, pasta, conta, prof, b, forcado);
    }
    const gaCfg cfg = gaLerCfg();
    for (const auto& [prof, b] : cfg.porProf) {
      if (gaGeracao.load() != geracao) return;
      // A professional with a binding in the local file was handled by the first loop, so the
      // service is not asked as well.
      if (arq.profs.contains(prof) || b.comp != "servico" || b.chave.empty() || b.desligando) continue;
      gaOcupProfServico(ctx, geracao, pasta, conta, prof, b.chave, b.gconta, cfg.fuso, forcado);
    }
    // Walks a separate copy of the record, so the removals below do not disturb the loop. They
    // check again, on the current binding, that there is still no owner.
    for (const auto& [prof, e] : gaOcupLer().porProf) {
      auto it = cfg.porProf.find(prof);
      if ((it == cfg.porProf.end() || it->second.comp.empty()) && !arq.profs.contains(prof))
        gaOcupMexer(geracao, pasta, prof, gaOcupTirar(prof, true));
    }
  });
}

void gaOcupAcordar() {
  std::lock_guard g(acordarTrava);
  // Set before the stop request, so the woken wait finds it; several calls before the next wait
  // merge into one pass.
  pendente = true;
  if (esperaAtual) esperaAtual->request_stop();
}

void gaOcupIniciar() {
  static std::once_flag uma;
  std::call_once(uma, [] {
    emSegundoPlano("google agenda (ocupados)", [](std::stop_token st) {
      auto tique = relogio::prazo(300s);
      while (!st.stop_requested()) {
        bool acordou = esperarOuAcordar(tique, st);
        if (st.stop_requested()) return;
        // Only a real tick renews the deadline: a wake-up at 120 s runs a forced pass and the
        // normal one still comes at 300 s.
        if (!acordou) tique = relogio::prazo(300s);
        gaOcupVolta(acordou);
      }
    });
  });
}
