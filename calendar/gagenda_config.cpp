/*
 * Reads and changes the record "gagenda" of the "config" collection, whose porProf object tells,
 * for each professional, which computer holds the calendar binding. Changes go through
 * gaMexerNaConfig, which hands a copy of porProf to a callback and saves it as a local change only
 * when the callback returns true. An entry is this computer's own when its comp equals
 * gaComputador(). The two readers at the end take only the database lock and fall back to empty or
 * default values when the data or the record cannot be read.
 */
#include "calendar/gagenda_config.hpp"

#include <mutex>

#include "base/computador.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "calendar/gagenda.hpp"
#include "data/dados.hpp"
#include "sync/local.hpp"
#include "sync/sinc_estado.hpp"

namespace {
std::string agoraRFC3339() { return textoRFC3339(relogio::agoraSistema(), false); }

std::string texto(const json& e, const char* k) {
  std::string v;
  membroTolerante(e, k, v);
  return v;
}

// The entry without what a released binding must not keep: only its calendar and account tag,
// or nothing when it has no calendar.
bool soCalendario(json& porProf, const std::string& prof) {
  // The indexing would insert a missing key, so callers pass a professional already in porProf.
  // cal is copied out before the entry is erased or replaced, because e refers into porProf.
  const json& e = porProf[prof];
  std::string cal = texto(e, "cal");
  if (cal.empty()) {
    porProf.erase(prof);
    return true;
  }
  // An entry with comp, nome, desde, cal and gconta comes out with just the last two. Without comp
  // no computer holds it, while gaAnotarNaConfig can still pick up the calendar when the
  // professional is bound again.
  json novo = {{"cal", cal}};
  if (std::string g = texto(e, "gconta"); !g.empty()) novo["gconta"] = g;
  porProf[prof] = novo;
  return true;
}

// The record "gagenda" of "config", as generic JSON; nothing when the data cannot be loaded.
std::optional<json> lerRegistro(Banco& b) {
  // This lock covers only the read; it is released before the callback runs and the save begins.
  std::lock_guard g(b.trava);
  if (auto r = bancoCarregar(b); !r) {
    logar("google agenda: anotar na configuração: {}", r.error().msg);
    return std::nullopt;
  }
  const Colecao& c = b.colecoes["config"];
  auto it = c.find("gagenda");
  // A record that is absent or does not decode starts as an empty object, so the first binding can
  // create it.
  json rec = json::object();
  if (it != c.end())
    if (auto v = jsonDecodificar(it->second); v && v->is_object()) rec = std::move(*v);
  return rec;
}
}  // namespace

void gaMexerNaConfig(const std::function<bool(json& porProf)>& mudar) {
  // Held from the read to the save, so two changes made through here cannot both start from the
  // same record and lose one of them. The callback runs with it held.
  std::lock_guard s(sincTrava);
  auto b = bancoAberto();
  auto rec = lerRegistro(*b);
  // Data that cannot be loaded ends the change here, instead of saving a record built from
  // nothing.
  if (!rec) return;
  (*rec)["id"] = "gagenda";
  // The callback works on a copy, so edits made before it returns false are discarded. Other
  // members of the record, such as "fuso", are kept on a save.
  json porProf = json::object();
  if (auto p = rec->find("porProf"); p != rec->end() && p->is_object()) porProf = *p;
  if (!mudar(porProf)) return;
  (*rec)["porProf"] = std::move(porProf);
  auto r = aplicarMudancasLocaisTravadoDe(*b, {{"config", "gagenda", jsonCompacto(*rec)}}, relogio::milis(), "tavik");
  // A failed save is only logged; callers get no sign of it.
  if (!r) logar("google agenda: anotar na configuração: {}", r.error().msg);
}

void gaAnotarNaConfig(const std::string& prof, bool ligado, const std::string& cal, const std::string& email,
                      std::optional<bool> manterCal) {
  if (!ligado) {
    gaMexerNaConfig([&](json& porProf) {
      auto it = porProf.find(prof);
      if (it == porProf.end()) return false;
      if (texto(*it, "comp") == "servico") return false;  // the service's binding is not ours to undo
      if (!manterCal.value_or(false) || texto(*it, "cal").empty()) {
        porProf.erase(prof);
        return true;
      }
      return soCalendario(porProf, prof);
    });
    return;
  }
  // Worked out before the call, so reading or creating the id file does not happen while sincTrava
  // is held.
  const std::string comp = gaComputador(), nome = nomeDoComputador();
  gaMexerNaConfig([&](json& porProf) {
    // The entry is built anew, so members not copied below, such as "chave" or "desligando", do
    // not survive a new binding.
    json novo = {{"comp", comp}, {"nome", nome}, {"desde", agoraRFC3339()}};
    if (auto it = porProf.find(prof); it != porProf.end() && it->is_object()) {
      novo["cal"] = texto(*it, "cal");
      novo["gconta"] = texto(*it, "gconta");
      // Binding again on the same computer keeps the original start; taking over from another
      // computer starts from now.
      if (texto(*it, "comp") == comp && !texto(*it, "desde").empty()) novo["desde"] = texto(*it, "desde");
    }
    if (!email.empty()) {
      std::string g = gaResumo(minusculas(email));
      // An entry without an account tag also counts as a different account, so its calendar is
      // dropped too. Lower-casing makes addresses that differ only in capitals give the same tag.
      if (g != texto(novo, "gconta")) {
        novo["gconta"] = g;
        novo.erase("cal");  // another Google account gets a calendar of its own
      }
    }
    // Must follow the account check, whose erase would otherwise remove the calendar just given.
    if (!cal.empty()) novo["cal"] = cal;
    // Clears out the empty strings that texto returned for absent members. erase already returns
    // the next position, so the iterator advances only when the member is kept.
    for (auto it = novo.begin(); it != novo.end();)
      it = it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty()) ? novo.erase(it)
                                                                                           : std::next(it);
    porProf[prof] = std::move(novo);
    return true;
  });
}

void gaAnotarCalNaConfig(const std::string& prof, const std::string& cal) {
  const std::string comp = gaComputador();
  gaMexerNaConfig([&](json& porProf) {
    auto it = porProf.find(prof);
    // Only an entry this computer still holds is changed, so a late call cannot touch one that
    // another computer has taken over. An unchanged calendar returns false and avoids a save.
    if (it == porProf.end() || !it->is_object() || texto(*it, "comp") != comp || texto(*it, "cal") == cal)
      return false;
    (*it)["cal"] = cal;
    return true;
  });
}

void gaLargarNaConfig() {
  const std::string comp = gaComputador();
  gaMexerNaConfig([&](json& porProf) {
    // The names are gathered first because soCalendario may erase entries, which must not happen
    // while porProf is being walked.
    std::vector<std::string> nossos;
    for (const auto& [prof, e] : porProf.items())
      if (texto(e, "comp") == comp) nossos.push_back(prof);
    for (const auto& prof : nossos) soCalendario(porProf, prof);
    return !nossos.empty();
  });
}

gaNaConfig gaLerNaConfig(const std::string& prof) {
  auto b = bancoAberto();
  // Held until the return because c and it refer into the database's own collection; the texts
  // handed back are copies.
  std::lock_guard g(b->trava);
  if (!bancoCarregar(*b)) return {};
  const Colecao& c = b->colecoes["config"];
  auto it = c.find("gagenda");
  if (it == c.end()) return {};
  auto v = jsonDecodificar(it->second);
  if (!v || !v->is_object()) return {};
  auto p = v->find("porProf");
  if (p == v->end() || !p->is_object()) return {};
  auto e = p->find(prof);
  if (e == p->end() || !e->is_object()) return {};
  // Filled by position, so this order has to match the fields of gaNaConfig.
  return {texto(*e, "comp"), texto(*e, "nome"), texto(*e, "desde"),
          texto(*e, "cal"),  texto(*e, "gconta"), texto(*e, "chave")};
}

gaCfg gaLerCfg() {
  // Each early return below hands back this default record, so fuso keeps its default when nothing
  // is stored.
  gaCfg c;
  auto b = bancoAberto();
  std::lock_guard g(b->trava);
  if (!bancoCarregar(*b)) return c;
  const Colecao& col = b->colecoes["config"];
  auto it = col.find("gagenda");
  if (it == col.end()) return c;
  auto v = jsonDecodificar(it->second);
  if (!v || !v->is_object()) return c;
  membroTolerante(*v, "fuso", c.fuso);
  if (auto p = v->find("porProf"); p != v->end() && p->is_object())
    for (const auto& [prof, e] : p->items()) {
      // Released entries are included as well: one cut down by soCalendario has cal but an empty
      // comp.
      gaCfgProf x;
      for (auto [k, d] : {std::pair{"comp", &x.comp}, {"chave", &x.chave}, {"chaveNova", &x.chaveNova},
                          {"cal", &x.cal}, {"gconta", &x.gconta}})
        membroTolerante(e, k, *d);
      membroTolerante(e, "desligando", x.desligando);
      membroTolerante(e, "apagar", x.apagar);
      membroTolerante(e, "calOk", x.calOk);
      c.porProf[prof] = std::move(x);
    }
  return c;
}
