// A computer's list of a professional's items, brought into the professional's Google calendar as
// the program's own push pass does it: the same event ids, create-or-update, deletions of what
// left the list (404 and 410 count as done), at most 200 Google operations per call and the
// guard against mass deletion, which "pode-tirar" lifts once. Also "desligar".
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include <date/tz.h>

#include "base/log.hpp"
#include "base/resumo.hpp"
#include "calendar/gagenda_freebusy.hpp"
#include "calendar/gagenda_servico_chave.hpp"
#include "calendar/gagenda_servico_versao.hpp"
#include "service/gagenda.hpp"
#include "service/grupos.hpp"
#include "service/senhas.hpp"

namespace {
// Counts attempts, writes and deletions together. A list with 450 writes takes three calls of 200,
// 200 and 50, which answer faltam 250, 50 and 0.
constexpr int limiteOps = 200;
// 8 MiB, the cap on the body passada accepts; the smaller requests give their own.
constexpr size_t limiteLista = 8u << 20;

// One pass per professional at a time, whichever computer sends it.
std::mutex travasTrava;
// travasTrava guards this map and is held just for the lookup. The mutex handed out is the one a
// pass keeps while it talks to Google, so other professionals do not wait for it.
std::map<std::string, std::shared_ptr<std::mutex>> travas;
std::shared_ptr<std::mutex> travaDe(const std::string& conta, const std::string& prof) {
  std::lock_guard g(travasTrava);
  auto& t = travas[conta + "|" + prof];
  if (!t) t = std::make_shared<std::mutex>();
  return t;
}

// An absent key or a value of another type reads as empty, which the callers refuse where the
// field is required.
std::string texto(const json& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// token is sealed under the service's key; cal is the calendar id the Google calls use and calC
// the same id sealed with the professional's key, returned to the computer. listado false means
// the calendar's events have not been read into gagenda_eventos yet.
struct Ligacao {
  std::string kid, token, cal, calC;
  bool listado = false, podeTirar = false;
};

// The professional's binding at the service; none when it holds no Google access.
Resultado<std::optional<Ligacao>> ligacao(Banco& b, const std::string& conta, const std::string& prof) {
  // desligar keeps the row and sets ligado to 0, so this filter is what makes a disconnected
  // professional come back as none.
  auto r = b.consultar(
      "SELECT kid, token, cal, cal_c, listado, pode_tirar FROM gagenda_profs WHERE conta = ? AND prof = ? AND ligado = 1",
      {conta, prof});
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return std::optional<Ligacao>();
  const Linha& l = r->front();
  return std::optional<Ligacao>(Ligacao{l.texto(0), l.texto(1), l.texto(2), l.texto(3), l.inteiro(4) != 0, l.inteiro(5) != 0});
}

// The body's professional and key checked against the binding: answers the refusal itself.
std::optional<Ligacao> conferirChave(Chamada& c, const std::string& conta, const std::string& prof,
                                     const std::string& chaveTexto, bool chaveVaziaServe) {
  auto l = ligacao(c.servico.banco(), conta, prof);
  if (!l) {
    c.falhaInterna("gagenda", l.error());
    return std::nullopt;
  }
  if (!*l) {
    c.erro(404, "Este profissional não está ligado ao serviço do Tavik.");
    return std::nullopt;
  }
  // Lets desligar go on without a key. A key that was sent is still compared, even there.
  if (chaveTexto.empty() && chaveVaziaServe) return **l;
  auto chave = gaChaveDe(chaveTexto);
  // The row stores gaKid of the key and not the key, so the ids are what is compared.
  if (!chave || gaKid(*chave) != (*l)->kid) {
    c.erro(403, "A chave deste profissional não é a que o serviço do Tavik conhece. Ligue o Google Agenda de novo.");
    return std::nullopt;
  }
  return **l;
}

// The event a list's item becomes, as the program's push pass writes it.
json eventoDe(const gaSrvItem& it, const std::string& fuso) {
  // The item's own text wins. Without one, tipo "b" becomes "Ocupado (Tavik)" and "c" becomes
  // "Consulta (Tavik)".
  std::string titulo = !it.txt.empty() ? it.txt : it.tipo == "b" ? "Ocupado (Tavik)" : "Consulta (Tavik)";
  json ev;
  ev["summary"] = titulo;
  ev["status"] = "confirmed";
  ev["transparency"] = "opaque";
  // ini and fim stop at the minute, so "2025-03-10T14:30" becomes "2025-03-10T14:30:00". It
  // carries no offset; timeZone says which zone the local time belongs to.
  ev["start"] = {{"dateTime", it.ini + ":00"}, {"timeZone", fuso}};
  ev["end"] = {{"dateTime", it.fim + ":00"}, {"timeZone", fuso}};
  ev["reminders"]["useDefault"] = false;
  ev["extendedProperties"]["private"] = {{"tavik", "1"}, {"kAppt", it.id}};
  return ev;
}

// Accepts the 16-character shape "2025-03-10T14:30". Later steps count on it: the day is cut as
// the first 10 characters, and times are ordered by comparing text.
bool minutoTexto(const std::string& s) {
  static const auto d = [](char ch) { return ch >= '0' && ch <= '9'; };
  return s.size() == 16 && s[4] == '-' && s[7] == '-' && s[10] == 'T' && s[13] == ':' &&
         std::all_of(s.begin(), s.begin() + 4, d) && d(s[5]) && d(s[6]) && d(s[8]) && d(s[9]) && d(s[11]) &&
         d(s[12]) && d(s[14]) && d(s[15]);
}

// The items of the body, checked; none when one of them is out of form.
std::optional<std::vector<gaSrvItem>> itensDe(const json& j) {
  // One bad item refuses the whole list. Skipping it instead would make its event look as if it
  // had left the list, and the pass would delete it from Google.
  auto l = j.find("itens");
  if (l == j.end() || !l->is_array()) return std::nullopt;
  std::vector<gaSrvItem> r;
  for (const auto& x : *l) {
    if (!x.is_object()) return std::nullopt;
    gaSrvItem it{texto(x, "id"), texto(x, "tipo"), texto(x, "ini"), texto(x, "fim"), texto(x, "txt")};
    if (it.id.empty() || it.id.size() > 64 || (it.tipo != "b" && it.tipo != "c") || !minutoTexto(it.ini) ||
        !minutoTexto(it.fim) || it.txt.size() > 1024)
      return std::nullopt;
    r.push_back(std::move(it));
  }
  // Sorting puts equal ids side by side for adjacent_find; two items with one id would overwrite
  // each other's event. It also hands gaVerServico the same order whatever order the computer
  // sent.
  std::sort(r.begin(), r.end(), [](const gaSrvItem& a, const gaSrvItem& b) { return a.id < b.id; });
  if (std::adjacent_find(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.id == b.id; }) != r.end())
    return std::nullopt;
  return r;
}

// h is the fingerprint of what was last written, empty for an event adopted but not yet rewritten;
// dia is the event's day, compared with the list's de.
struct Enviado {
  std::string h, dia;
};

Resultado<std::map<std::string, Enviado>> enviados(Banco& b, const std::string& conta, const std::string& prof) {
  auto r = b.consultar("SELECT id, h, dia FROM gagenda_eventos WHERE conta = ? AND prof = ?", {conta, prof});
  if (!r) return std::unexpected(r.error());
  std::map<std::string, Enviado> m;
  for (const auto& l : *r) m[l.texto(0)] = {l.texto(1), l.texto(2)};
  return m;
}

// {"prof", "chave", "seq", "diario", "fuso", "de", "itens"} → {"faltam", "erro", "calC"}
void passada(Chamada& c) {
  // The checks run before any Google call: session, journal, body, then lock and key. Google's
  // failures do not become HTTP errors from here: they go in erro of a normal answer, with faltam
  // telling how much is still to be done.
  auto s = gagendaSessao(c);
  if (!s) return;
  Banco& b = c.servico.banco();
  auto d = diarioDaConta(b, s->conta);
  if (!d) return c.falhaInterna("gagenda", d.error());
  // an account that syncs proves its data key here as on its sync paths
  if (!d->id.empty()) {
    if (!c.pedido.temCabecalho("X-Tavik-Prova"))
      return c.erro(403, "Pedido sem a prova da chave da conta (X-Tavik-Prova).");
    if (!conferirNuvem(c)) return;
  }
  auto j = c.corpoJSON(limiteLista);
  if (!j) return;
  if (!j->is_object()) return c.erro(400, "pedido inválido");
  std::string prof = texto(*j, "prof"), fuso = texto(*j, "fuso"), de = texto(*j, "de"), diario = texto(*j, "diario");
  auto seq = j->find("seq");
  auto itens = itensDe(*j);
  // de has to be 10 characters, as in "2025-03-10", because it is compared as text with the stored
  // days; dates in that form sort as text in calendar order.
  if (prof.empty() || fuso.empty() || fuso.size() > 64 || de.size() != 10 || seq == j->end() ||
      !seq->is_number_integer() || !itens)
    return c.erro(400, "pedido inválido");
  // a computer that has not pulled the whole journal may send a list that is already old
  if (diario != d->id || seq->get<long long>() < d->ultimo)
    return c.erro(409, "Este computador ainda não recebeu todas as mudanças da conta.", {{"sincronizar", true}});
  // Taken before the binding is read, so this pass sees what the one before it stored. desligar
  // takes the same lock and so cannot clear the row halfway through a pass.
  auto trava = travaDe(s->conta, prof);
  std::lock_guard g(*trava);
  auto l = conferirChave(c, s->conta, prof, texto(*j, "chave"), false);
  if (!l) return;
  auto google = gagendaGoogle(c.servico, "");
  if (!google) return c.erro(409, google.error().msg);
  auto refresh = abrirNoServico(c.servico.pastaDados(), l->token);
  if (!refresh) return c.falhaInterna("gagenda", refresh.error());

  // For the points where the pass cannot go on: the whole list counts as outstanding and the
  // calendar id stays the same.
  auto anotarErro = [&](const std::string& erro) {
    (void)b.executar("UPDATE gagenda_profs SET erro = ? WHERE conta = ? AND prof = ?", {erro, s->conta, prof});
    c.ok(json{{"faltam", (long long)itens->size()}, {"erro", erro}, {"calC", l->calC}});
  };
  auto acesso = gaAcesso({}, *refresh, *google);
  // "religar" asks for a new Google sign-in because the stored access was refused; "sem-conexao"
  // covers the other failures, where a later call may work.
  if (!acesso) return anotarErro(gaRecusouAcesso(acesso.error()) ? "religar" : "sem-conexao");

  // the calendar is gone from Google (deleted there): a new one, sealed with the key of the list,
  // and the whole list again at the computer's next call
  auto calendarioNovo = [&] {
    auto novo = gaCriarCalendario({}, *acesso, *google);
    if (!novo) return anotarErro(gaFaltaPermissao(novo.error()) ? "permissao" : "sem-conexao");
    // The key can be dereferenced here because conferirChave has already parsed this same text and
    // refused an empty one.
    std::string calC = gaSelar(*gaChaveDe(texto(*j, "chave")), s->conta, prof, "cal", *novo);
    // The new id and the removal of the event records have to commit together. If the records
    // stayed, their fingerprints would still match and the next pass would skip events the new
    // calendar does not have. listado is 1 because an empty calendar has nothing to adopt.
    auto w = b.transacao([&]() -> Resultado<void> {
      auto r = b.executar(
          "UPDATE gagenda_profs SET cal = ?, cal_c = ?, cal_ok = 1, listado = 1, ver = '', erro = '' "
          "WHERE conta = ? AND prof = ?",
          {*novo, calC, s->conta, prof});
      if (!r) return std::unexpected(r.error());
      auto e = b.executar("DELETE FROM gagenda_eventos WHERE conta = ? AND prof = ?", {s->conta, prof});
      if (!e) return std::unexpected(e.error());
      return {};
    });
    if (!w) return c.falhaInterna("gagenda", w.error());
    // faltam is the full count, since nothing has been written to the new calendar yet.
    c.ok(json{{"faltam", (long long)itens->size()}, {"erro", ""}, {"calC", calC}});
  };

  auto env = enviados(b, s->conta, prof);
  if (!env) return c.falhaInterna("gagenda", env.error());
  // a calendar taken over from an earlier binding: its events are read once and adopted
  if (!l->listado) {
    auto achados = gaListarEventos({}, *acesso, l->cal, *google);
    if (!achados) {
      if (achados.error().status == 404) return calendarioNovo();
      if (gaFaltaPermissao(achados.error())) return anotarErro("permissao");
      return anotarErro("sem-conexao");
    }
    auto w = b.transacao([&]() -> Resultado<void> {
      for (const auto& [_, a] : *achados) {
        // An event without a date takes de, which places it among those that can be deleted. An
        // empty day would sort before de and the event would just be forgotten.
        std::string dia = a.data.empty() ? de : a.data;
        // The empty h matches no fingerprint, so an adopted event that is in the list is rewritten
        // once and one that is not becomes a deletion. OR IGNORE and try_emplace leave a record
        // that already exists as it was.
        auto r = b.executar("INSERT OR IGNORE INTO gagenda_eventos (conta, prof, id, h, dia) VALUES (?,?,?,'',?)",
                            {s->conta, prof, a.id, dia});
        if (!r) return std::unexpected(r.error());
        env->try_emplace(a.id, Enviado{"", dia});
      }
      // Set together with the adopted rows: if a step fails, listado stays 0 and the next pass
      // reads the calendar again.
      auto r = b.executar("UPDATE gagenda_profs SET listado = 1 WHERE conta = ? AND prof = ?", {s->conta, prof});
      if (!r) return std::unexpected(r.error());
      return {};
    });
    if (!w) return c.falhaInterna("gagenda", w.error());
  }

  // what differs from what was written
  std::vector<std::pair<const gaSrvItem*, std::string>> escritas;
  std::set<std::string> naLista;
  for (const auto& it : *itens) {
    naLista.insert(it.id);
    // Covers what eventoDe takes from the item besides its id, plus the zone, so a change of fuso
    // alone rewrites the whole list. A new field in the event has to be added here too, or a
    // change to it would not be sent. 24 hex digits keep 96 bits.
    std::string h = hexSHA256(it.tipo + "|" + it.txt + "|" + it.ini + "|" + it.fim + "|" + fuso).substr(0, 24);
    auto e = env->find(it.id);
    if (e == env->end() || e->second.h != h) escritas.emplace_back(&it, std::move(h));
  }
  // Earliest first, so that when the limit cuts the pass short the nearest times are already in
  // Google.
  std::stable_sort(escritas.begin(), escritas.end(), [](const auto& a, const auto& b) { return a.first->ini < b.first->ini; });
  std::vector<std::string> apagar, esquecidos;
  long long w = 0;
  // w counts the records from de onwards, the base of the guard below. Records that left the list
  // split by day: with de "2025-03-10", one of the 9th is dropped from the store while its event
  // stays in Google, and one of the 10th is deleted there.
  for (const auto& [id, e] : *env) {
    if (e.dia >= de) ++w;
    if (naLista.contains(id)) continue;
    (e.dia < de ? esquecidos : apagar).push_back(id);
  }
  long long retidos = 0;
  const long long jN = (long long)apagar.size();
  // Holds the deletions back when they are more than 10 and more than 30% of w, in whole numbers.
  // With w = 40, 12 deletions pass (120 is not over 120) and 13 stop (130 is); 10 out of 10 pass
  // because of the first test. The writes go ahead either way.
  if (jN > 10 && 10 * jN > 3 * w && !l->podeTirar) {
    logar("gagenda: ia tirar {} de {} horários; parou para perguntar", jN, w);
    retidos = jN;
    apagar.clear();
  }

  int n = 0;
  bool perdido = false;
  std::string erro;
  std::vector<std::pair<std::string, Enviado>> feitos;
  std::vector<std::string> apagados;
  // Gives erro its value: "permissao", "sem-conexao" for what may work later, or gaMotivo's text
  // for the rest. A value that is not empty ends both loops below.
  auto classificar = [&](const Erro& e) {
    if (gaFaltaPermissao(e)) return std::string("permissao");
    // a 401 dropped the cached access: the next list asks Google for a new one
    if (e.status == 401 || gaEsperar(e)) return std::string("sem-conexao");
    return gaMotivo(e);
  };
  for (const auto& [it, h] : escritas) {
    if (n >= limiteOps || !erro.empty()) break;
    // The contains() argument says whether the event already has a record, adopted ones included,
    // which separates an update from a creation.
    auto r = gaGravarEvento({}, *acesso, l->cal, it->id, eventoDe(*it, fuso), env->contains(it->id), *google);
    ++n;
    if (r) feitos.emplace_back(it->id, Enviado{h, it->ini.substr(0, 10)});
    else if (r.error().status == 404) perdido = true;
    else erro = classificar(r.error());
    // A 404 on a write is taken as the calendar being gone. What feitos holds is dropped with it,
    // since calendarioNovo clears the records and the list is sent again.
    if (perdido) break;
  }
  if (perdido) return calendarioNovo();
  // Deletions get what the writes left of the limit: after 200 writes, none goes out until the
  // next call.
  for (const auto& id : apagar) {
    if (n >= limiteOps || !erro.empty()) break;
    auto r = gaApagarEvento({}, *acesso, l->cal, id, *google);
    ++n;
    if (r) apagados.push_back(id);
    else erro = classificar(r.error());
  }
  // With 250 writes and 5 deletions due and 200 writes done, faltam is 55. Deletions held back by
  // the guard are not in it, as apagar was emptied; bloqueio carries their number.
  const long long faltam =
      (long long)(escritas.size() + apagar.size()) - (long long)(feitos.size() + apagados.size());
  const std::string ver = faltam == 0 && erro.empty() ? gaVerServico(fuso, de, *itens) : "";
  // Runs even when a loop stopped on an error, because what is in feitos and apagados has already
  // happened at Google; unrecorded, it would be repeated at the next pass.
  auto gravar = b.transacao([&]() -> Resultado<void> {
    for (const auto& [id, e] : feitos) {
      auto r = b.executar(
          "INSERT INTO gagenda_eventos (conta, prof, id, h, dia) VALUES (?,?,?,?,?) "
          "ON CONFLICT (conta, prof, id) DO UPDATE SET h = excluded.h, dia = excluded.dia",
          {s->conta, prof, id, e.h, e.dia});
      if (!r) return std::unexpected(r.error());
    }
    // Both kinds lose their record, but only those in apagados were deleted at Google.
    for (const auto* lista : {&apagados, &esquecidos})
      for (const auto& id : *lista) {
        auto r = b.executar("DELETE FROM gagenda_eventos WHERE conta = ? AND prof = ? AND id = ?", {s->conta, prof, id});
        if (!r) return std::unexpected(r.error());
      }
    // A pass that held nothing back clears pode_tirar, which makes the release good for one time.
    // One that did hold back leaves the column alone: podeTirar does not take the professional's
    // lock, so a release given meanwhile survives. An empty ver keeps the stored one.
    auto r = b.executar(
        "UPDATE gagenda_profs SET erro = ?, bloqueio = ?, pode_tirar = CASE WHEN ? = 0 THEN 0 ELSE pode_tirar END, "
        "ver = CASE WHEN ? = '' THEN ver ELSE ? END WHERE conta = ? AND prof = ?",
        {erro, retidos, retidos, ver, ver, s->conta, prof});
    if (!r) return std::unexpected(r.error());
    return {};
  });
  if (!gravar) return c.falhaInterna("gagenda", gravar.error());
  c.ok(json{{"faltam", faltam}, {"erro", erro}, {"calC", l->calC}});
}

// {"prof", "chave"}: the deletions held back go at the next list.
void podeTirar(Chamada& c) {
  auto s = gagendaSessao(c);
  if (!s) return;
  if (s->papel != "titular") return c.erro(403, "Só o titular da conta libera a remoção.", {{"codigo", "so-titular"}});
  auto j = c.corpoJSON(8u << 10);
  if (!j) return;
  if (!j->is_object() || texto(*j, "prof").empty()) return c.erro(400, "pedido inválido");
  std::string prof = texto(*j, "prof");
  if (!conferirChave(c, s->conta, prof, texto(*j, "chave"), false)) return;
  // Sets the flag and deletes nothing itself; passada reads it with the binding at its next run
  // and then skips the guard.
  auto r = c.servico.banco().executar("UPDATE gagenda_profs SET pode_tirar = 1 WHERE conta = ? AND prof = ?",
                                      {s->conta, prof});
  if (!r) return c.falhaInterna("gagenda", r.error());
  c.ok(json{{"ok", true}});
}

// {"prof", "apagar", "chave"}: the service lets the professional's Google access go, and with
// "apagar" deletes the calendar first.
void desligar(Chamada& c) {
  auto s = gagendaSessao(c);
  if (!s) return;
  if (s->papel != "titular") return c.erro(403, "Só o titular da conta desliga o Google Agenda.", {{"codigo", "so-titular"}});
  auto j = c.corpoJSON(8u << 10);
  if (!j) return;
  if (!j->is_object() || texto(*j, "prof").empty()) return c.erro(400, "pedido inválido");
  std::string prof = texto(*j, "prof");
  // An absent value, or one that is not the boolean true, such as 1 or "true", counts as no, so
  // the calendar is kept.
  bool apagar = j->value("apagar", json(false)) == json(true);
  auto trava = travaDe(s->conta, prof);
  std::lock_guard g(*trava);
  // The last argument accepts an empty key, so the holder can disconnect from a computer that does
  // not have the professional's key.
  auto l = conferirChave(c, s->conta, prof, texto(*j, "chave"), true);
  if (!l) return;
  // Google comes before the store because the token and the calendar id are in the row cleared
  // below. A 503 on the way leaves the binding whole, so the request can be repeated.
  if (apagar && !l->cal.empty()) {
    auto google = gagendaGoogle(c.servico, "");
    // When no client is set, its error is carried into refresh, so the one check below covers
    // both.
    auto refresh = google ? abrirNoServico(c.servico.pastaDados(), l->token) : Resultado<std::string>(std::unexpected(google.error()));
    if (!refresh) return c.falhaInterna("gagenda", refresh.error());
    auto acesso = gaAcesso({}, *refresh, *google);
    // an access Google refuses cannot delete anything: the calendar stays in that Google account
    if (!acesso && !gaRecusouAcesso(acesso.error()))
      return c.erro(503, "O Google não respondeu; o serviço do Tavik tenta de novo depois.");
    // A lack of permission is let through like a refused access: the calendar stays at Google and
    // the disconnection goes on.
    if (acesso)
      if (auto r = gaApagarCalendario({}, *acesso, l->cal, *google); !r && !gaFaltaPermissao(r.error()))
        return c.erro(503, "O Google não respondeu; o serviço do Tavik tenta de novo depois.");
  }
  Banco& b = c.servico.banco();
  auto w = b.transacao([&]() -> Resultado<void> {
    // The row remains with ligado 0 and its token, key id and calendar emptied; a later sign-in
    // fills it again through the upsert in guardarLigacao.
    auto r = b.executar(
        "UPDATE gagenda_profs SET ligado = 0, kid = '', erro = '', ver = '', email_c = '', cal_c = '', cal_ok = 0, "
        "bloqueio = 0, token = '', cal = '', listado = 0, pode_tirar = 0 WHERE conta = ? AND prof = ?",
        {s->conta, prof});
    if (!r) return std::unexpected(r.error());
    auto e = b.executar("DELETE FROM gagenda_eventos WHERE conta = ? AND prof = ?", {s->conta, prof});
    if (!e) return std::unexpected(e.error());
    return {};
  });
  if (!w) return c.falhaInterna("gagenda", w.error());
  c.ok(json{{"ok", true}});
}
// The professional's busy times of the next 60 days from today in the clinic's zone (UTC when it
// has none): {"prof", "chave", "fuso"} → {"ivs", "de", "ate", "em", "semEscopo", "erro"}
void ocupados(Chamada& c) {
  auto s = gagendaSessao(c);
  if (!s) return;
  auto j = c.corpoJSON(4096);
  if (!j) return;
  if (!j->is_object()) return c.erro(400, "pedido inválido");
  const std::string prof = texto(*j, "prof"), fuso = texto(*j, "fuso");
  if (prof.empty() || fuso.size() > 64) return c.erro(400, "pedido inválido");
  // Stays null for an empty fuso, which the two lambdas below read as UTC. locate_zone throws on a
  // name it does not know, hence the try.
  const date::time_zone* zona = nullptr;
  if (!fuso.empty()) {
    try {
      zona = date::locate_zone(fuso);
    } catch (const std::exception&) {
      return c.erro(400, "Fuso horário desconhecido: " + fuso);
    }
  }
  auto l = conferirChave(c, s->conta, prof, texto(*j, "chave"), false);
  if (!l) return;
  auto google = gagendaGoogle(c.servico, "");
  if (!google) return c.erro(409, google.error().msg);
  auto refresh = abrirNoServico(c.servico.pastaDados(), l->token);
  if (!refresh) return c.falhaInterna("gagenda", refresh.error());

  const gaParaLocal local = [zona](relogio::Instante t) {
    using namespace std::chrono;
    auto s = floor<seconds>(t);
    // The date library's local time and std::chrono's are different types, so the value crosses
    // over as a plain count since the epoch.
    local_seconds lt = zona ? local_seconds{zona->to_local(s).time_since_epoch()} : local_seconds{s.time_since_epoch()};
    auto dia = floor<days>(lt);
    year_month_day ymd{dia};
    hh_mm_ss hms{lt - dia};
    return DataHora{int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())), int(hms.hours().count()),
                    int(hms.minutes().count()), int(hms.seconds().count()), 0};
  };
  // local midnight of a day; a midnight skipped by a clock change is the first instant after it
  auto meiaNoite = [zona](std::chrono::local_days d) {
    if (!zona) return relogio::Instante{d.time_since_epoch()};
    auto i = zona->get_info(date::local_seconds{d.time_since_epoch()});
    if (i.result == date::local_info::nonexistent) return relogio::Instante{i.first.end};
    // Local time minus the offset gives UTC: at -3 h, 00:00 becomes 03:00. When a clock change
    // makes midnight happen twice, first is the offset before the change, which gives the earlier
    // instant.
    return relogio::Instante{(date::local_seconds{d.time_since_epoch()} - i.first.offset).time_since_epoch()};
  };
  const auto agora = relogio::agoraSistema();
  const DataHora h = local(agora);
  const std::chrono::year_month_day hoje{std::chrono::year{h.ano} / h.mes / h.dia};
  // The 60 days are added to the local date and not to the instant, so the window still ends at a
  // local midnight when the clocks change in between: from 2025-03-10 it runs to 2025-05-09.
  const std::chrono::local_days de{hoje}, ate = de + std::chrono::days{60};

  json resp = {{"ivs", json::array()}, {"de", gaTextoDia(hoje)}, {"ate", gaTextoDia(std::chrono::year_month_day{ate})},
               {"em", textoRFC3339(agora, true)}, {"semEscopo", false}, {"erro", ""}};
  auto acesso = gaAcesso({}, *refresh, *google);
  if (!acesso) {
    resp["erro"] = gaRecusouAcesso(acesso.error()) ? "religar" : "sem-conexao";
    return c.ok(resp);
  }
  auto ivs = gaFreeBusy({}, *acesso, meiaNoite(de), meiaNoite(ate), *google, local);
  if (!ivs) {
    // Google's free/busy answer can report a calendar's own error inside a 200, so an error with
    // that status becomes "calendario" and other failures "sem-conexao".
    if (gaFaltaPermissao(ivs.error()))
      resp["semEscopo"] = true;
    else
      resp["erro"] = ivs.error().status == 200 ? "calendario" : "sem-conexao";
    resp.erase("ivs");
    return c.ok(resp);
  }
  for (const auto& iv : *ivs) resp["ivs"].push_back({iv[0], iv[1]});
  c.ok(resp);
}
}  // namespace

// POST for each of them, since the professional's key travels in the body and so stays out of the
// address.
void gagendaRotasPassada(Servico& s) {
  s.rota("POST /api/gagenda/passada", passada);
  s.rota("POST /api/gagenda/pode-tirar", podeTirar);
  s.rota("POST /api/gagenda/desligar", desligar);
  s.rota("POST /api/gagenda/ocupados", ocupados);
}
