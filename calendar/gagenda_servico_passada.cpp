// The service pass: after the local push, tells the vendor's service what each professional in
// service mode must show, promotes bindings whose new key the service confirmed, sends again the
// unbindings it did not confirm and records the calendar it reports.
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "backup/copia_nuvem_comparar.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "calendar/gagenda.hpp"
#include "calendar/gagenda_config.hpp"
#include "calendar/gagenda_passada.hpp"
#include "calendar/gagenda_servico.hpp"
#include "calendar/gagenda_servico_chave.hpp"
#include "calendar/gagenda_servico_itens.hpp"
#include "calendar/gagenda_tarefa.hpp"
#include "cloud/conta.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "data/pasta_conta.hpp"
#include "network/papel_local.hpp"

namespace {
using nlohmann::json;
using namespace std::chrono_literals;

// The last list posted for one "account|professional" key. It keeps an unchanged list from being
// posted again within 60 seconds.
struct Mandado {
  std::string ver;
  relogio::Instante em;
};
std::mutex srvTrava;  // leaf: held only around gaSrvMandados
std::map<std::string, Mandado> mandados;

std::mutex esperaTrava;  // leaf
// Data folders whose push waits for a good sync round; gaSincBoa takes them out.
std::set<std::string> espera;

std::string texto(const json& j, const char* k) {
  std::string s;
  if (j.is_object()) membroTolerante(j, k, s);
  return s;
}

// Gives 0 both for success and for a failure without a service status, so callers test the result
// itself before reading 0 as "no answer".
int statusRecusa(const Resultado<void>& r) {
  if (r) return 0;
  auto c = erroComo<cnErro>(r.error());
  return c ? c->status : 0;
}

json itensJson(const std::vector<gaSrvItem>& itens) {
  json r = json::array();
  for (const auto& i : itens) {
    json o = {{"id", i.id}, {"tipo", i.tipo}, {"ini", i.ini}, {"fim", i.fim}};
    if (!i.txt.empty()) o["txt"] = i.txt;
    r.push_back(std::move(o));
  }
  return r;
}
}  // namespace

void gaEsperaSincAnotar(const std::string& pasta) {
  std::lock_guard g(esperaTrava);
  espera.insert(pasta);
}

bool gaEsperaSincTem(const std::string& pasta) {
  std::lock_guard g(esperaTrava);
  return espera.contains(pasta);
}

void gaSincBoa(const std::string& pasta) {
  bool estava;
  {
    std::lock_guard g(esperaTrava);
    // erase tells whether the folder was waiting, so one entry wakes the pass once; the wake-up
    // comes after the lock is released.
    estava = espera.erase(pasta) > 0;
  }
  if (estava) gaPassadaAcordar();
}

void gaSrvEsquecer() {
  std::lock_guard g(srvTrava);
  mandados.clear();
}

gaSrvProfEst gaSrvProfDe(const json& e) {
  gaSrvProfEst x;
  if (!e.is_object()) return x;
  membroTolerante(e, "ligado", x.ligado);
  membroTolerante(e, "calOk", x.calOk);
  for (auto [k, d] : {std::pair{"kid", &x.kid}, {"erro", &x.erro}, {"ver", &x.ver}, {"detalhe", &x.detalhe},
                      {"emailC", &x.emailC}, {"calC", &x.calC}})
    membroTolerante(e, k, *d);
  return x;
}

// The calendar id is accepted only if its seal opens under this binding's own key; otherwise the
// configuration stays as it was. The Google address is optional and is kept only as a digest of
// its lower-case form.
void gaAnotarCalServico(const std::string& prof, const std::string& chave, const std::string& contaID,
                        const gaSrvProfEst& e) {
  auto k = gaChaveDe(chave);
  if (!k) return;
  auto cal = gaAbrirSelo(*k, contaID, prof, "cal", e.calC);
  if (!cal || cal->empty()) return;
  std::string tag;
  if (!e.emailC.empty())
    if (auto m = gaAbrirSelo(*k, contaID, prof, "email", e.emailC); m && !m->empty()) tag = gaResumo(minusculas(*m));
  gaMexerNaConfig([&](json& porProf) {
    auto it = porProf.find(prof);
    if (it == porProf.end() || !it->is_object()) return false;
    json& b = *it;
    // The binding is looked up again inside the change because it may have been replaced since the
    // caller read it; a value opened with another key must not land in it.
    if (texto(b, "comp") != "servico" || texto(b, "chave") != chave) return false;
    bool calOk = false;
    membroTolerante(b, "calOk", calOk);
    // Returning false when all values already match leaves the configuration untouched on repeated
    // reports.
    if (texto(b, "cal") == *cal && calOk && (tag.empty() || texto(b, "gconta") == tag)) return false;
    b["cal"] = *cal;
    b["calOk"] = true;
    if (!tag.empty()) b["gconta"] = tag;
    return true;
  });
}

void gaPromover(const std::map<std::string, gaCfgProf>& porProf, const std::map<std::string, gaSrvProfEst>& profs,
                const std::string& contaID) {
  for (const auto& [prof, b] : porProf) {
    auto e = profs.find(prof);
    if (e == profs.end() || !e->second.ligado) continue;
    std::string chave = b.chave;
    bool servico = b.comp == "servico";
    // Equal key ids prove that the service holds the waiting key, without the key itself being
    // sent back.
    if (auto k = gaChaveDe(b.chaveNova); k && gaKid(*k) == e->second.kid) {
      const std::string nova = b.chaveNova;
      gaMexerNaConfig([&](json& pp) {
        auto it = pp.find(prof);
        if (it == pp.end() || texto(*it, "chaveNova") != nova) return false;
        // The binding is built anew, so the waiting key and any other old field fall away; only
        // "cal" and "gconta" are carried over below.
        json novo = {{"comp", "servico"}, {"nome", "serviço do Tavik"},
                     {"desde", textoRFC3339(relogio::agoraSistema(), false)}, {"chave", nova}};
        for (const char* k : {"cal", "gconta"})
          if (it->is_object() && it->contains(k)) novo[k] = (*it)[k];
        *it = std::move(novo);
        return true;
      });
      // porProf is the caller's earlier copy and still shows the old binding, so the new key is
      // passed on by hand to record the calendar in the same call.
      chave = nova;
      servico = true;
    }
    if (servico && e->second.calOk && !e->second.calC.empty()) gaAnotarCalServico(prof, chave, contaID, e->second);
  }
}

void gaDesligadoNaConfig(const std::string& prof, const std::string& chave) {
  gaMexerNaConfig([&](json& porProf) {
    auto it = porProf.find(prof);
    if (it == porProf.end() || !it->is_object()) return false;
    bool desligando = false, apagar = false;
    membroTolerante(*it, "desligando", desligando);
    membroTolerante(*it, "apagar", apagar);
    // Only a binding still marked as ending is touched, so one made anew in the meantime survives.
    // An empty chave matches any key.
    if (!desligando || (!chave.empty() && texto(*it, "chave") != chave)) return false;
    const std::string cal = texto(*it, "cal");
    // Without a calendar id there is nothing to keep, so the entry goes even when "apagar" is
    // false.
    if (apagar || cal.empty()) {
      porProf.erase(it);
      return true;
    }
    json resto = {{"cal", cal}};
    if (it->contains("gconta")) resto["gconta"] = (*it)["gconta"];
    *it = std::move(resto);
    return true;
  });
}

// Works in a fixed order: read the service's state, promote confirmed keys, resend owed
// unbindings, then post the lists that differ. The generation and the folder are checked again
// after slow steps, so that an answer for one account is not applied to another.
gaResultado gaPassadaServico(std::stop_token ctx, uint64_t geracao, const std::string& pasta,
                             const std::string& contaID) {
  const gaCfg cfg = gaLerCfg();
  if (cfg.porProf.empty() || formToken().empty()) return {};
  // No request is made unless a binding is in service mode, is ending or waits with a new key.
  if (std::ranges::none_of(cfg.porProf, [](const auto& p) {
        return p.second.comp == "servico" || p.second.desligando || !p.second.chaveNova.empty();
      }))
    return {};
  json est;
  auto r = gaSrvPedir(ctx, "GET", "/api/gagenda/estado", contaID, {}, std::nullopt, &est);
  if (!r) return {false, statusRecusa(r) != 409};
  if (gaGeracao.load() != geracao || pastaDados() != pasta) return {};
  if (const std::string c = texto(est, "conta"); !c.empty() && c != contaID) return {};
  std::map<std::string, gaSrvProfEst> profs;
  if (auto p = est.find("profs"); p != est.end() && p->is_object())
    for (const auto& [id, e] : p->items()) profs[id] = gaSrvProfDe(e);

  gaPromover(cfg.porProf, profs, contaID);
  gaResultado res;

  // Only the computer whose role is "titular" sends owed unbindings again.
  if (redePapelLocal() == "titular") {
    std::map<std::string, bool> pend;
    {
      std::lock_guard g(gaArquivoTrava);
      // The list is copied so that the file lock is not held during the requests below.
      pend = gaLer(pasta).desligarPend;
    }
    for (const auto& [prof, apagar] : pend) {
      if (gaGeracao.load() != geracao) break;
      auto b = cfg.porProf.find(prof);
      const std::string chave = b == cfg.porProf.end() ? "" : b->second.chave;
      json corpo = {{"prof", prof}, {"apagar", apagar}, {"chave", chave}}, resp;
      auto d = gaSrvPedir(ctx, "POST", "/api/gagenda/desligar", contaID, {}, corpo, &resp);
      const int st = statusRecusa(d);
      // Any answer below 500 settles the debt, a refusal included: after a 404 the record is
      // cleared, while a 503 or no answer (0) keeps it for a later pass.
      if (d || (st > 0 && st < 500)) {
        if (gaGeracao.load() != geracao) break;
        gaDesligarPendente(pasta, prof, false, false);
        gaDesligadoNaConfig(prof, chave);
      } else {
        res.esperar = true;
      }
    }
  }

  bool ativo = false;
  membroTolerante(est, "ativo", ativo);
  if (!ativo) return res;
  const gaDiario d = gaDiarioDaqui();
  // Local changes are still on their way to the journal, so the push is parked until gaSincBoa
  // wakes it.
  if (!d.pronta) {
    gaEsperaSincAnotar(pasta);
    return res;
  }
  gaSrvCabecalhos extra;
  if (d.ligada) {
    auto s = gancho::scSegredos ? gancho::scSegredos() : falha("sem chave de dados");
    if (!s) return {false, true};
    extra["X-Tavik-Prova"] = (*s)->prova;
  }
  const bool nomes = std::ranges::any_of(profs, [](const auto& p) { return p.second.detalhe == "nome"; });
  const auto [de, ate] = gaJanela(cfg.fuso, relogio::agoraSistema());
  std::optional<gaFoto> foto;
  // cfg was read before the promotions, so a binding promoted above still shows its old state
  // here; its list waits for a later pass.
  for (const auto& [prof, b] : cfg.porProf) {
    auto e = profs.find(prof);
    if (b.comp != "servico" || b.desligando || e == profs.end() || !e->second.ligado) continue;
    if (gaGeracao.load() != geracao) continue;
    auto k = gaChaveDe(b.chave);
    // The service must hold the same key as this binding; a different key id means they speak of
    // different bindings.
    if (!k || gaKid(*k) != e->second.kid) continue;
    if (e->second.erro == "religar" || e->second.erro == "permissao" || cfg.fuso.empty()) continue;
    // The agenda copy is made at the first professional who needs it and shared by the rest, so
    // all lists of one pass show the same state.
    if (!foto) {
      auto f = gaFotografar(nomes);
      if (!f || pastaDados() != pasta || gaGeracao.load() != geracao) return {false, true};
      foto = std::move(*f);
    }
    const auto itens = gaItensServico(*foto, contaID, prof, e->second.detalhe, de, ate);
    const std::string ver = gaVerServico(cfg.fuso, de, itens);
    // The service already reports this very list, so nothing is sent.
    if (ver == e->second.ver) continue;
    const std::string chaveMandado = contaID + "|" + prof;
    {
      std::lock_guard g(srvTrava);
      auto m = mandados.find(chaveMandado);
      // While the reported version still differs, the same list is not repeated for 60 seconds:
      // skipped after 20, sent after 60. A changed list has another version and goes at once.
      if (m != mandados.end() && m->second.ver == ver && relogio::agoraSistema() - m->second.em < 60s) continue;
    }
    if (gaGeracao.load() != geracao || pastaDados() != pasta || idDaPasta() != contaID) return {};
    json corpo = {{"prof", prof}, {"chave", b.chave}, {"seq", d.seq},      {"diario", d.diario},
                  {"fuso", cfg.fuso}, {"de", de},    {"itens", itensJson(itens)}},
         resp;
    auto p = gaSrvPedir(ctx, "POST", "/api/gagenda/passada", contaID, extra, corpo, &resp);
    {
      std::lock_guard g(srvTrava);
      // Noted before the outcome is looked at, so a failed post also holds back the same list for
      // 60 seconds.
      mandados[chaveMandado] = {ver, relogio::agoraSistema()};
    }
    if (!p) {
      // Repeating a list refused with 409 would not help until the journal position moves on, so
      // the folder waits for a good sync round.
      if (statusRecusa(p) == 409) {
        gaEsperaSincAnotar(pasta);
      } else {
        logLinha("google agenda: passada pelo serviço: " + p.error().msg);
        res.esperar = true;
      }
      continue;
    }
    long long faltam = 0;
    membroTolerante(resp, "faltam", faltam);
    const std::string erro = texto(resp, "erro"), calC = texto(resp, "calC");
    if (faltam > 0 && erro.empty()) {
      std::lock_guard g(srvTrava);
      // The service has items left to do, so the note is removed; otherwise the 60-second rule
      // would block the next pass from sending the same list.
      mandados.erase(chaveMandado);
      res.mais = true;
    }
    if (erro == "sem-conexao") res.esperar = true;
    if (!calC.empty() && gaGeracao.load() == geracao) {
      // The state in e predates this post, so a copy takes the calendar just reported; the sealed
      // address still comes from the earlier state.
      gaSrvProfEst x = e->second;
      x.calC = calC;
      x.calOk = true;
      gaAnotarCalServico(prof, b.chave, contaID, x);
    }
  }
  return res;
}
