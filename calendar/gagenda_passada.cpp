/*
 * Brings each professional's Google calendar into line with the local agenda. gaPassadaLocal reads
 * the bindings, settles the leftovers, takes one snapshot of the agenda and runs gaPassadaProf for
 * each binding. That function decides who serves the professional, obtains access, makes or lists
 * the calendar, and then sends only what differs from the record of events already sent. Outcomes
 * are saved through Registro, which refuses a binding replaced meanwhile. The result's two flags
 * tell the caller whether another pass has work to do and whether to wait before it.
 */
#include "calendar/gagenda_passada.hpp"

#include <algorithm>
#include <functional>

#include "base/falhas.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "calendar/gagenda_config.hpp"
#include "calendar/gagenda_google.hpp"
#include "data/pasta_conta.hpp"
#include "sync/sinc_estado.hpp"

namespace {
std::string agora3339() { return textoRFC3339(relogio::agoraSistema(), false); }

// Changes of one professional's record, applied only to the binding the pass began with: a
// binding signed in again meanwhile never receives the old pass's outcome.
struct Registro {
  // References to the pass's own arguments, so a Registro must not outlive the call that made it.
  const std::string& pasta;
  const std::string& prof;
  const std::string& tokenCif;
  uint64_t geracao;

  // False when the file could not be written (the outcome is then (false, true)).
  bool operator()(const std::function<void(gaProf&)>& mudar, const char* ponto = "gagenda-gravar-prof") const {
    Resultado<void> r;
    // A named point where the write can be made to fail on purpose, to exercise the failure path.
    if (falhaInjetada(ponto)) r = falha("falha injetada ao gravar o estado");
    else
      r = gaMudar(pasta, [&](gaConfig& c) {
        if (gaGeracao.load() != geracao) return false;
        auto it = c.profs.find(prof);
        // The binding is read again inside the change; a different tokenCif means a new sign-in,
        // and the old outcome is dropped.
        if (it == c.profs.end() || it->second.tokenCif != tokenCif) return false;
        mudar(it->second);
        return true;
      });
    if (!r) logar("google agenda: não consegui gravar o estado da passada: {}", r.error().msg);
    return bool(r);
  }
  // Removes the binding (semGeracao: even after an interruption); a failure is tried again by the
  // next pass.
  void remover(bool semGeracao, const std::function<bool(const gaProf&)>& ainda = {},
               const std::function<void(gaConfig&)>& depois = {}) const {
    (void)gaMudar(pasta, [&](gaConfig& c) {
      if (!semGeracao && gaGeracao.load() != geracao) return false;
      auto it = c.profs.find(prof);
      // The optional condition sees the binding as it is now, not the copy the pass works with.
      if (it == c.profs.end() || it->second.tokenCif != tokenCif || (ainda && !ainda(it->second))) return false;
      c.profs.erase(it);
      // Runs inside the same change as the removal, so what it adds is stored together with the
      // erased binding.
      if (depois) depois(c);
      return true;
    });
  }
  // Records the error text and returns the given result, or asks to wait when even that could not
  // be saved.
  gaResultado erro(const std::string& e, gaResultado fim) const {
    if (!(*this)([&](gaProf& p) { p.erro = e; })) return {false, true};
    return fim;
  }
};

bool naoAchou(const Erro& e) { return e.status == 404; }
bool semAcesso(const Erro& e) { return e.status == 401; }
}  // namespace

gaResultado gaPassadaProf(std::stop_token ctx, uint64_t geracao, const std::string& pasta, const std::string& contaID,
                          const std::string& P, const gaProf& B, const gaFoto& foto) {
  if (B.token.empty()) return {};
  const Registro gravar{pasta, P, B.tokenCif, geracao};
  auto mesma = [&] { return gaGeracao.load() == geracao; };

  // Who serves the professional.
  std::string comp;
  if (auto c = foto.comps.find(P); c != foto.comps.end()) comp = c->second;
  // An empty owner goes on as if served here. A pending deletion also goes on whoever the owner
  // is, and is settled further down.
  if (!comp.empty() && comp != gaComputador() && !B.apagar) {
    if (comp == "servico" && !B.cal.empty()) {
      logar("google agenda: este profissional passou para o serviço do Tavik; o acesso daqui sai depois de conferir "
            "o calendário");
      // The token and calendar move to the leftovers in the same write that drops the binding.
      // Leftovers are handled before the professionals, so the result asks for another pass to
      // reach this one.
      gaResto r{B.token, B.tokenCif, B.cal, B.email, P, agora3339()};
      gravar.remover(true, {}, [&](gaConfig& c) { c.restos.push_back(r); });
      return {true, false};
    }
    logar("google agenda: outro computador ligou este profissional; este largou a ligação");
    gravar.remover(true);
    return {};
  }
  // Both states end the pass before any request, until something else changes the stored error.
  if (B.erro == "religar" || B.erro == "permissao") return {};

  auto acesso = gaAcesso(ctx, B.token);
  if (!acesso) {
    if (gaRecusouAcesso(acesso.error())) {
      // Without access the calendar cannot be deleted from here, so the binding is dropped rather
      // than kept pending forever.
      if (B.apagar) {
        gravar.remover(false);
        return {};
      }
      return gravar.erro("religar", {});
    }
    logar("google agenda: renovar o acesso: {}", gaMotivo(acesso.error()));
    return gravar.erro("sem-conexao", {false, true});
  }

  if (B.apagar) {
    if (comp == "servico") {
      logar("google agenda: o profissional passou para o serviço do Tavik; o apagar pendente do caminho antigo foi "
            "descartado");
      gravar.remover(true);
      return {};
    }
    if (!B.cal.empty())
      if (auto r = gaApagarCalendario(ctx, *acesso, B.cal); !r && !gaFaltaPermissao(r.error()))
        return gravar.erro("sem-conexao", {false, true});
    if (!mesma()) return {};
    // Removed only if the deletion is still wanted, since the mark may have been withdrawn during
    // the request.
    gravar.remover(false, [](const gaProf& p) { return p.apagar; });
    return {};
  }

  // The calendar: made here, or listed once and its earlier events adopted.
  std::string cal = B.cal;
  std::map<std::string, gaEnviado> enviados = B.enviados;
  if (cal.empty()) {
    auto c = gaCriarCalendario(ctx, *acesso);
    if (!c) {
      if (gaFaltaPermissao(c.error())) return gravar.erro("permissao", {});
      return gravar.erro("sem-conexao", {false, true});
    }
    cal = *c;
    // The new calendar's id is saved before any event is sent; if that fails the pass stops here.
    // A calendar just made has nothing to adopt, so it counts as listed.
    bool ok = gravar(
        [&](gaProf& p) {
          p.cal = cal;
          p.listado = true;
        },
        "gagenda-gravar-calendario");
    if (!ok) return {false, true};
    if (mesma()) gaAnotarCalNaConfig(P, cal);
  } else if (!B.listado) {
    auto l = gaListarEventos(ctx, *acesso, cal);
    if (!l) {
      const Erro& e = l.error();
      if (naoAchou(e)) {
        // The calendar is gone: forgetting it and its events lets the next pass, asked for at
        // once, make a new one.
        if (!gravar([](gaProf& p) {
              p.cal.clear();
              p.enviados.clear();
            }))
          return {false, true};
        return {true, false};
      }
      if (semAcesso(e)) return {true, false};
      if (gaFaltaPermissao(e)) return gravar.erro("permissao", {});
      return gravar.erro("sem-conexao", {false, true});
    }
    std::map<std::string, gaEnviado> adotados;
    // Adopts only events whose id is the one computed for this account, professional and
    // appointment. Their content is unknown, so the empty hash makes them differ and be written
    // again.
    for (const auto& [appt, achado] : *l)
      if (achado.id == gaIDEvento(contaID, P, appt) && !enviados.contains(appt)) adotados[appt] = {"", achado.data};
    bool ok = gravar([&](gaProf& p) {
      for (const auto& [appt, e] : adotados) p.enviados.try_emplace(appt, e);
      p.listado = true;
    });
    if (!ok) return {false, true};
    enviados.insert(adotados.begin(), adotados.end());
  }

  // What differs from what was sent.
  const auto agora = relogio::agoraSistema();
  const auto desejado = gaDesejado(foto, contaID, P, B.detalhe, agora);
  const std::string ontem = gaDiaLocal(agora, -1);
  // Pointers into desejado, which must stay alive and unchanged until the writes end.
  std::vector<const gaItem*> escritas;
  for (const auto& [appt, it] : desejado) {
    auto e = enviados.find(appt);
    if (e == enviados.end() || e->second.h != it.h) escritas.push_back(&it);
  }
  // Earliest dates first, so that the operation limit postpones the most distant ones.
  std::stable_sort(escritas.begin(), escritas.end(), [](const gaItem* a, const gaItem* b) { return a->data < b->data; });
  std::vector<std::string> apagar, esquecidos;
  long long w = 0;
  // Counts the sent events from yesterday on and splits those no longer wanted: older ones are
  // only forgotten here, the others are deleted at Google.
  for (const auto& [appt, e] : enviados) {
    if (e.d >= ontem) ++w;
    if (desejado.contains(appt)) continue;
    (e.d < ontem ? esquecidos : apagar).push_back(appt);
  }
  long long retidos = 0;
  const long long j = (long long)apagar.size();
  // Holds back a removal of more than 10 events that is also over 30% of the current ones, unless
  // it was allowed. With 40 events, 12 go ahead (120 is not above 120) and 13 are held. The writes
  // still go on.
  if (j > 10 && 10 * j > 3 * w && !B.podeTirar) {
    logar("google agenda: ia tirar {} de {} horários; parou para perguntar", j, w);
    retidos = j;
    apagar.clear();
  }

  int n = 0, r = 0;
  bool perdido = false, semAcessoGoogle = false, semPermissao = false, esperar = false, recusado = false,
       religar = false;
  std::string ultimoErro;
  std::map<std::string, gaEnviado> feitos;
  std::vector<std::string> apagados;
  for (const gaItem* it : escritas) {
    // Checked before each event, so a folder change or the limit stops the pass between two
    // operations.
    if (!mesma() || n >= gaLimiteOps) break;
    auto g = gaGravarEvento(ctx, *acesso, cal, gaIDEvento(contaID, P, it->appt), gaEvento(*it),
                            enviados.contains(it->appt));
    // Failed calls count too, and the deletions below share the same count.
    ++n;
    if (g) {
      // a crash here must leave the event written and not recorded
      if (falhaInjetada("gagenda-gravou-" + std::to_string(n))) return {false, true};
      feitos[it->appt] = {it->h, it->data};
      continue;
    }
    const Erro& e = g.error();
    // The order of these tests decides the outcome. The first four conditions affect the whole
    // calendar or connection and stop the pass at once; a refusal of one event lets the others go
    // on.
    if (naoAchou(e)) perdido = true;
    else if (semAcesso(e)) semAcessoGoogle = true;
    else if (gaFaltaPermissao(e)) semPermissao = true;
    else if (gaEsperar(e)) esperar = true;
    else {
      ultimoErro = e.msg;
      // the fifth stops the writes and stays in "erro" instead of the log
      if (++r >= 5) recusado = true;
      else logar("google agenda: evento recusado: {}", gaMotivo(e));
    }
    if (perdido || semAcessoGoogle || semPermissao || esperar || recusado) break;
  }
  for (const std::string& appt : apagar) {
    if (perdido || semAcessoGoogle || semPermissao || esperar || recusado || !mesma() || n >= gaLimiteOps) break;
    auto d = gaApagarEvento(ctx, *acesso, cal, gaIDEvento(contaID, P, appt));
    ++n;
    if (d) {
      apagados.push_back(appt);
      continue;
    }
    const Erro& e = d.error();
    if (semAcesso(e)) semAcessoGoogle = true;
    else if (gaFaltaPermissao(e)) semPermissao = true;
    else if (gaEsperar(e)) esperar = true;
    else ultimoErro = e.msg;
  }
  if (semAcessoGoogle && mesma()) {
    // the 401 emptied the cached access: this asks Google for a new one, which the next pass uses
    if (auto a = gaAcesso(ctx, B.token); !a) (gaRecusouAcesso(a.error()) ? religar : esperar) = true;
  }
  const long long feitosN = (long long)(feitos.size() + apagados.size());
  // With 30 writes and 5 deletions of which 28 succeeded, 7 remain. Held removals are not counted,
  // since their list was emptied.
  const long long faltam = std::max(0LL, (long long)(escritas.size() + apagar.size()) - feitosN);

  // One save for the whole pass. If the program ends before it, the events already sent are
  // missing from the record and the next pass sends them again under the same ids.
  bool ok = gravar([&](gaProf& p) {
    if (perdido) {
      p.enviados.clear();
      p.cal.clear();
      return;
    }
    for (const auto& [appt, e] : feitos) p.enviados[appt] = e;
    for (const auto& appt : apagados) p.enviados.erase(appt);
    for (const auto& appt : esquecidos) p.enviados.erase(appt);
    p.faltam = faltam;
    p.bloqueio = retidos;
    // The permission to remove many ends with a pass that held nothing back, so it does not cover
    // a later large removal.
    if (retidos == 0) p.podeTirar = false;
    // The gravest reason wins; with none, the empty text clears the previous error.
    p.erro = religar ? "religar" : semPermissao ? "permissao" : esperar ? "sem-conexao" : ultimoErro;
    if (!esperar && faltam == 0) p.ultima = agora3339();
  });
  if (!ok) return {false, true};

  if (perdido) return {true, false};
  // With a new access in hand the next pass can run at once; otherwise it waits.
  if (semAcessoGoogle && !religar) return {!esperar, esperar};
  // Asks for more only when the limit alone cut the pass short; after a refusal, an immediate
  // repeat would meet it again.
  bool mais = n >= gaLimiteOps && faltam > 0 && !esperar && !recusado && ultimoErro.empty();
  return {mais, esperar || recusado};
}

gaResultado gaPassadaLocal(std::stop_token ctx, uint64_t geracao, const std::string& pasta,
                           const std::string& contaID) {
  gaConfig cfg;
  {
    std::lock_guard g(gaArquivoTrava);
    cfg = gaLer(pasta);
  }
  if (cfg.profs.empty() && cfg.restos.empty()) return {};
  // Done even when there are no professionals; its result only adds to the request to wait.
  const bool restos = !cfg.restos.empty() && gaPassadaRestos(ctx, geracao, pasta, cfg);
  // the agenda goes to Google only from data synced at least once
  if (cfg.profs.empty() || (scLigada() && scPrimeiraFeita.load() == 0)) return {false, restos};
  // The snapshot is asked for names only when some binding shows them.
  bool nomes = std::ranges::any_of(cfg.profs, [](const auto& p) { return p.second.detalhe == "nome"; });
  auto foto = gaFotografar(nomes);
  if (!foto) return {false, true};
  // The folder may have changed while the snapshot was taken, and its data must not go to the
  // bindings of another one.
  if (pastaDados() != pasta || gaGeracao.load() != geracao) return {false, restos};
  gaResultado tudo{false, restos};
  for (const auto& [prof, b] : cfg.profs) {
    if (gaGeracao.load() != geracao) return {};
    gaResultado r = gaPassadaProf(ctx, geracao, pasta, contaID, prof, b, *foto);
    // One professional's need is enough to set a flag for the whole pass.
    tudo.mais = tudo.mais || r.mais;
    tudo.esperar = tudo.esperar || r.esperar;
  }
  return tudo;
}
