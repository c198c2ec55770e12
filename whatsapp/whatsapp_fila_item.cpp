/*
 * Decides, just before a queued message leaves, whether it should still go and with what wording.
 * The checks return a reason to drop the item, or an empty string to let it go. Those that read
 * appointments, patients or the outgoing log hold the data lock, and wfEncConferir asks the
 * referral hooks without it. The log is searched through one shared index, which catches up with
 * the store at each search and has its own lock, taken after the data lock. Repeats are found by
 * composing the text again and comparing it with the logged one, so both must be built the same
 * way.
 */
#include "whatsapp/whatsapp_fila_item.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "base/texto.hpp"
#include "data/dados.hpp"
#include "base/telefone.hpp"
#include "whatsapp/whatsapp_enc.hpp"
#include "whatsapp/whatsapp_ler.hpp"
#include "whatsapp/whatsapp_lgpd.hpp"
#include "whatsapp/whatsapp_modelos.hpp"
#include "whatsapp/whatsapp_registro.hpp"
#include "whatsapp/whatsapp_texto.hpp"

namespace {
namespace ch = std::chrono;

// Zero padding makes the text sort in date order, and wfPular relies on that when it compares a
// log time with its cutoff.
std::string dataTexto(ch::year_month_day d) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return b;
}
ch::year_month_day diaDe(const DataHora& a) {
  return ch::year_month_day{ch::year{a.ano}, ch::month{unsigned(a.mes)}, ch::day{unsigned(a.dia)}};
}
std::string hoje(const DataHora& a) { return dataTexto(diaDe(a)); }
// Going through sys_days carries the extra day over month and year ends: 2024-12-31 gives
// 2025-01-01.
std::string amanha(const DataHora& a) { return dataTexto(ch::sys_days{diaDe(a)} + ch::days{1}); }
// One year before, as YYYY-MM-DDTHH:MM:SS; 29 February falls back to the 28th.
std::string umAnoAntes(const DataHora& a) {
  auto d = diaDe(a) - ch::years{1};
  if (!d.ok()) d = d.year() / d.month() / ch::last;
  char b[16];
  std::snprintf(b, sizeof b, "T%02d:%02d:%02d", a.hora, a.minuto, a.segundo);
  return dataTexto(d) + b;
}
bool comeca(std::string_view s, std::string_view p) { return s.starts_with(p); }

// The pointer leads into the store itself, so it is good only while the caller holds the data
// lock.
const Colecao* colecao(const Banco& b, const char* k) {
  auto c = b.colecoes.find(k);
  return c == b.colecoes.end() ? nullptr : &c->second;
}

// What the checks read of an outgoing log record that did not fail.
struct Saida {
  std::string tel;  // phone key
  std::string em, texto, appt, pid;
};

// The kind and what the checks read of an outgoing record that did not fail; nothing for another.
std::optional<std::pair<std::string, Saida>> saidaDe(const std::string& bytes) {
  // A cheap text search spares decoding most other records; a false hit does no harm, as the
  // decoded "dir" is tested next.
  if (bytes.find("\"out\"") == std::string::npos) return std::nullopt;
  auto r = waLerReg(bytes);
  if (!r || waTxt(*r, "dir") != "out" || waTxt(*r, "st") == "falhou") return std::nullopt;
  return std::pair{waTxt(*r, "tipo"), Saida{chaveTel(waTxt(*r, "tel")), waTxt(*r, "em"), waTxt(*r, "texto"),
                                            waTxt(*r, "appt"), waTxt(*r, "pid")}};
}

// The outgoing records by kind, kept in step with the store through its change feed: a run checks
// hundreds of items against a log of hundreds of thousands of records, which must not be decoded
// (nor walked) again for each item. Every check matches a record by its number, patient or
// appointment, so each kind also keeps its record ids under those.
struct IndiceSaidas {
  struct DoTipo {
    std::map<std::string, Saida> porId;
    std::map<std::string, std::set<std::string>> idsPor;  // "t:" number key, "p:" patient, "a:" appointment
  };
  // Being weak, it does not keep a closed store alive, and it never matches a new store that
  // happens to get the same address.
  std::weak_ptr<Banco> banco;
  int64_t rev = -1;
  std::map<std::string, std::string> tipoDe;  // id -> kind of an indexed record
  std::map<std::string, DoTipo> porTipo;

  // The prefixes keep a patient id from meeting an equal appointment id. Empty fields give no key,
  // otherwise all records without a patient would be filed together.
  static std::vector<std::string> chaves(const Saida& s) {
    std::vector<std::string> r;
    for (auto [p, v] : {std::pair{"t:", &s.tel}, {"p:", &s.pid}, {"a:", &s.appt}})
      if (!v->empty()) r.push_back(p + *v);
    return r;
  }
  // Serves new, changed and deleted records alike: the old entry is taken out first, then the
  // record is filed again if it still qualifies. Null bytes mean it was deleted. A record whose
  // "st" became "falhou" leaves the index this way.
  void indexar(const std::string& id, const std::string* bytes) {
    if (auto t = tipoDe.find(id); t != tipoDe.end()) {
      DoTipo& d = porTipo[t->second];
      if (auto s = d.porId.find(id); s != d.porId.end()) {
        // The keys come from the stored copy, since the new bytes may name another number or
        // patient; this must happen before that copy is erased.
        for (const auto& k : chaves(s->second)) d.idsPor[k].erase(id);
        d.porId.erase(s);
      }
      tipoDe.erase(t);
    }
    auto s = bytes ? saidaDe(*bytes) : std::nullopt;
    if (!s) return;
    DoTipo& d = porTipo[s->first];
    for (const auto& k : chaves(s->second)) d.idsPor[k].insert(id);
    d.porId[id] = std::move(s->second);
    tipoDe[id] = std::move(s->first);
  }
  // The caller holds b's lock with the data loaded.
  void acompanhar(const std::shared_ptr<Banco>& b) {
    const Colecao* wa = colecao(*b, "wa");
    // The change feed is enough only for the same store, with the index not ahead of it and no gap
    // before the feed's start. With piso at 50, an index at revision 49 can follow the changes,
    // while one at 48 is rebuilt from the whole log.
    bool pelaFila = banco.lock() == b && rev <= b->rev && rev >= b->piso - 1;
    if (!pelaFila) {
      tipoDe.clear();
      porTipo.clear();
      if (wa)
        for (const auto& [id, bytes] : *wa) indexar(id, &bytes);
    } else if (rev < b->rev) {
      for (const auto& m : b->mudancas) {
        // Only the id is taken from the change and the content is read from the store as it is
        // now, so a record changed twice is simply filed twice in its latest state.
        if (m.rev <= rev || m.k != "wa") continue;
        auto it = wa ? wa->find(m.id) : Colecao::const_iterator{};
        indexar(m.id, wa && it != wa->end() ? &it->second : nullptr);
      }
    }
    banco = b;
    rev = b->rev;
  }
};
// Guards indice, which is shared by every thread that runs a check.
TravaOrdenada indiceTrava{posto::folha, "wfIndiceSaidas"};
IndiceSaidas indice;

// The outgoing log records of the item's kind that did not fail and are filed under one of the
// keys ("t:" number key, "p:" patient, "a:" appointment), in scan order, until f says stop. The
// caller holds b's lock with the data loaded. The records a run of sends gathered and has not
// saved yet count as well.
template <class F>
void saidasDoTipo(const std::shared_ptr<Banco>& b, const wfItem& item, const std::vector<std::string>& chaves, F&& f) {
  // Unsaved records are few enough to walk without the index. They are looked at first, and a
  // match here ends the search before the index is touched.
  const auto reunidos = waReunidos(*b);
  for (const auto& [id, bytes] : reunidos) {
    auto s = saidaDe(bytes);
    if (!s || s->first != item.Tipo) continue;
    const auto dela = IndiceSaidas::chaves(s->second);
    bool achou = false;
    for (const auto& k : chaves) achou = achou || std::find(dela.begin(), dela.end(), k) != dela.end();
    if (achou && f(s->second)) return;
  }
  std::lock_guard g(indiceTrava);
  indice.acompanhar(b);
  auto t = indice.porTipo.find(item.Tipo);
  if (t == indice.porTipo.end()) return;
  // A set visits a record filed under both its number and its patient once, in id order. Ids also
  // present among the unsaved records are left out, because that version was already judged above.
  std::set<std::string> ids;
  for (const auto& k : chaves)
    if (auto c = t->second.idsPor.find(k); c != t->second.idsPor.end())
      for (const auto& id : c->second)
        if (!reunidos.contains(id)) ids.insert(id);
  // at() finds each id because indexar changes porId and idsPor together, under the lock still
  // held here.
  for (const auto& id : ids)
    if (f(t->second.porId.at(id))) return;
}

}  // namespace

json wfItemJSON(const wfItem& i) {
  json j = {{"chave", i.Chave}, {"tipo", i.Tipo},     {"quando", i.Quando}, {"ate", i.Ate},
            {"para", i.Para},   {"modelo", i.Modelo}, {"params", i.Params}};
  if (!i.Payload.empty()) j["payload"] = i.Payload;
  for (auto [k, v] : {std::pair{"pid", &i.Pid}, {"appt", &i.Appt}, {"data", &i.Data}, {"hora", &i.Hora}, {"ref", &i.Ref}})
    if (!v->empty()) j[k] = *v;
  return j;
}

// Must read back everything wfItemJSON writes: doCartao passes an item through both, and a member
// known to one only would be lost there.
std::optional<wfItem> wfItemDe(const json& j) {
  if (!j.is_object()) return std::nullopt;
  wfItem i;
  bool ok = membro(j, "chave", i.Chave) && membro(j, "tipo", i.Tipo) && membro(j, "quando", i.Quando) &&
            membro(j, "ate", i.Ate) && membro(j, "para", i.Para) && membro(j, "modelo", i.Modelo) &&
            membro(j, "params", i.Params) && membro(j, "payload", i.Payload) && membro(j, "pid", i.Pid) &&
            membro(j, "appt", i.Appt) && membro(j, "data", i.Data) && membro(j, "hora", i.Hora) && membro(j, "ref", i.Ref);
  if (!ok) return std::nullopt;
  return i;
}

// An item queued for the day before may leave on the day itself: with Data 2025-03-11 and "amanhã,
// 14:00", a send on the 11th says "hoje, 14:00". An old prefix is removed before the new one is
// added, so repeated calls do not stack them, and on other days none remains.
std::vector<std::string> wfDiaRelativo(const DataHora& agora, const wfItem& item) {
  if (item.Tipo != "confirmacao" || item.Data.empty() || item.Params.size() < 3) return item.Params;
  std::string_view resto = item.Params[2];
  if (comeca(resto, "hoje, ")) resto.remove_prefix(6);
  // The length comes from the literal because "ã" takes two bytes in UTF-8, so counting letters
  // would cut one byte short.
  if (comeca(resto, "amanhã, ")) resto.remove_prefix(std::string_view("amanhã, ").size());
  auto p = item.Params;
  if (item.Data == hoje(agora))
    p[2] = "hoje, " + std::string(resto);
  else if (item.Data == amanha(agora))
    p[2] = "amanhã, " + std::string(resto);
  else
    p[2] = std::string(resto);
  return p;
}

// wfPular and wfJaSaiuHoje compare this result with the logged text byte for byte, so a change in
// wording or in the cleaning of parameters makes earlier sends of the day look different.
std::string wfTextoComposto(const DataHora& agora, const wfItem& item) {
  const waModeloDef* m = waModeloDe(item.Modelo);
  if (!m) return "";
  auto p = wfDiaRelativo(agora, item);
  for (auto& v : p) v = waParam(v);
  return m->montar(p);
}

// The date and time are compared before the status, so a moved appointment is reported as moved
// even if it was also cancelled. A record that cannot be decoded counts as having empty fields.
std::string wfConsultaOk(const wfItem& item) {
  if (item.Appt.empty()) return "";
  auto b = bancoAberto();
  std::lock_guard g(b->trava);
  // Unreadable data lets the item go: the send itself will tell.
  if (!bancoCarregar(*b)) return "";
  const Colecao* as = colecao(*b, "appts");
  auto a = as ? as->find(item.Appt) : Colecao::const_iterator{};
  // The null test must come first: without the collection, the iterator above belongs to no
  // container and may not be compared.
  if (!as || a == as->end()) return "consulta apagada";
  auto r = waLerReg(a->second);
  std::string data = r ? waTxt(*r, "date") : "", hora = r ? waTxt(*r, "time") : "", st = r ? waTxt(*r, "status") : "";
  if (data != item.Data || hora != item.Hora) return "consulta mudou de horário";
  if (st == "agendado") return "";
  // A confirmed appointment makes only the request for confirmation pointless; other kinds of
  // message still go.
  if (st == "confirmado") return item.Tipo == "confirmacao" ? "já confirmada" : "";
  return "consulta " + st;
}

std::string wfPular(const DataHora& agora, const wfItem& item) {
  std::string composto = wfTextoComposto(agora, item), chavePara = chaveTel(item.Para), dia = hoje(agora),
              corte = umAnoAntes(agora);
  auto b = bancoAberto();
  std::lock_guard g(b->trava);
  if (!bancoCarregar(*b)) return "";
  // A referral notice goes to a colleague, so the patient's own opt-out does not stop it. The
  // opt-out by number below still applies to it.
  if (!item.Pid.empty() && !comeca(item.Tipo, "encaminhamento_")) {
    const Colecao* ps = colecao(*b, "patients");
    auto p = ps ? ps->find(item.Pid) : Colecao::const_iterator{};
    if (ps && p != ps->end() && waPacSemAuto(p->second)) return "o paciente pediu para não receber mensagens automáticas";
  }
  // Runs with the data lock already held.
  if (std::string t = waNumSemAutoTrava(*b, item.Para); !t.empty()) return t;
  // only a message without appointment, or a review request, can match a record
  if (!item.Appt.empty() && item.Tipo != "avaliacao") return "";
  std::string motivo;
  std::vector<std::string> chaves;
  if (!chavePara.empty()) chaves.push_back("t:" + chavePara);
  // Searching by patient as well finds an earlier review request sent to another number of the
  // same patient.
  if (item.Tipo == "avaliacao" && !item.Pid.empty()) chaves.push_back("p:" + item.Pid);
  saidasDoTipo(b, item, chaves, [&](const Saida& r) {
    // Times are compared as text. At 2025-05-10T09:00:00 the cutoff is 2024-05-10T09:00:00: a
    // review request logged at exactly that second still blocks, and one logged a second earlier
    // does not.
    bool mesmoTel = !chavePara.empty() && chavePara == r.tel;
    const std::string& em = r.em;
    if (mesmoTel && item.Appt.empty() && comeca(em, dia) && r.texto == composto)
      motivo = "a mesma mensagem já saiu hoje para este número";
    else if (item.Tipo == "avaliacao" && !(em < corte) &&
             (mesmoTel || (!item.Pid.empty() && item.Pid == r.pid)))
      motivo = "o pedido de avaliação já saiu para este paciente nos últimos 12 meses";
    return !motivo.empty();
  });
  return motivo;
}

bool wfJaSaiuHoje(const DataHora& agora, const wfItem& item) {
  // Without a known template the composed text would be empty and could match a record that
  // carries no text.
  if (item.Appt.empty() || !waModeloDe(item.Modelo)) return false;
  std::string composto = wfTextoComposto(agora, item), chavePara = chaveTel(item.Para), dia = hoje(agora);
  auto b = bancoAberto();
  std::lock_guard g(b->trava);
  if (!bancoCarregar(*b)) return false;
  bool saiu = false;
  saidasDoTipo(b, item, {"a:" + item.Appt}, [&](const Saida& r) {
    saiu = r.appt == item.Appt && comeca(r.em, dia) && r.texto == composto && r.tel == chavePara;
    return saiu;
  });
  return saiu;
}

namespace {
// The hook works on a JSON copy and may change it. The item takes the changes only if the copy
// still reads as an item, whatever reason is returned; without a hook it goes unchanged.
std::string doCartao(wfItem& item, const json& cartao, const std::string& nome) {
  if (!encGancho::wfEncDoCartao) return "";
  json j = wfItemJSON(item);
  std::string r = encGancho::wfEncDoCartao(j, cartao, nome);
  if (auto novo = wfItemDe(j)) item = std::move(*novo);
  return r;
}
std::string txt(const json& j, const char* k) {
  auto v = j.is_object() ? j.find(k) : j.end();
  return v != j.end() && v->is_string() ? v->get<std::string>() : "";
}
}  // namespace

// Non-referral items pass at once. A received referral whose Ref leads to a card is settled by
// that card alone. Otherwise the colleague needs an invitation in the patient's record or an
// accepted card that matches it; a received notice without a patient needs neither, but must still
// be addressed to a card's number.
std::string wfEncConferir(wfItem& item) {
  if (!comeca(item.Tipo, "encaminhamento_")) return "";
  bool recebido = item.Tipo == "encaminhamento_recebido";
  if (recebido && encGancho::encCartaoDoEnvio)
    if (auto c = encGancho::encCartaoDoEnvio(item.Ref)) return doCartao(item, *c, txt(*c, "colega"));
  std::optional<waEncPaciente> pac = encGancho::wfEncPaciente ? encGancho::wfEncPaciente(item.Pid) : std::nullopt;
  bool convidado = false;
  if (pac && pac->encQR && pac->encQR->is_object()) {
    auto av = pac->encQR->find("avisar");
    // Only a true boolean counts as an invitation, and only for the number this item is addressed
    // to.
    convidado = av != pac->encQR->end() && av->is_boolean() && av->get<bool>() &&
                chaveTel(txt(*pac->encQR, "colegaTel")) == chaveTel(item.Para);
  }
  if (!convidado && !(recebido && item.Pid.empty())) {
    auto c = encGancho::encCartaoAceito ? encGancho::encCartaoAceito(item.Para) : std::nullopt;
    if (!c)
      return "o colega não aceitou receber os avisos automáticos neste número (no prontuário: Convidar o colega "
             "para receber os avisos)";
    std::string chaveCartao = chaveTel(txt(*c, "tel"));
    const json aceite = c->value("aceite", json::object());
    std::string antes = txt(aceite, "antes");
    // The dentist's phone in the record must match the card's number or, when filled in, the
    // acceptance's "antes" number. A record that has encQR but did not qualify above gets no
    // second chance through the phone.
    if (pac && !pac->encQR &&
        !chaveTel(pac->encTel).empty() &&
        (chaveTel(pac->encTel) == chaveCartao || (!antes.empty() && chaveTel(pac->encTel) == chaveTel(antes)))) {
      std::string nome = aparado(txt(aceite, "nome"));
      return doCartao(item, *c, nome.empty() ? txt(*c, "colega") : nome);
    }
    return "o prontuário não tem este colega no Telefone do dentista";
  }
  if (!recebido) return "";
  auto c = encGancho::encCartaoDoTel ? encGancho::encCartaoDoTel(item.Para) : std::nullopt;
  // Brazilian numbers without the country code have at most 11 digits, so a longer one includes
  // it: 5511912345678 has 13.
  if (c && waNumCompleto(txt(*c, "tel")).size() > 11) return doCartao(item, *c, txt(*c, "colega"));
  return "o número do aviso não é o WhatsApp de nenhum cartão de encaminhamento (Configurações → Encaminhamentos)";
}
