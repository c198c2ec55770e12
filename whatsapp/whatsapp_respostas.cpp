/*
 * Turns a patient's incoming message into changes on clinic records: an answer to an appointment
 * confirmation, an answer to a post-operative message, or an opt-out. waResponderMsg routes it:
 * confirmation buttons first, then text that can be tied to a pending confirmation, then the rest
 * to waPosOuSair. Free text names no appointment, so the message log is searched by phone and time
 * for what it answers. Reads hold the clinic data lock through Leitura, which must end before
 * waAlterarReg is called. A confirmation answer that changed something is also replied to, unless
 * the config turns replies off.
 */
#include "whatsapp/whatsapp_respostas.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include "base/hora_local.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "data/dados.hpp"
#include "base/telefone.hpp"
#include "whatsapp/whatsapp_config.hpp"
#include "whatsapp/whatsapp_ler.hpp"
#include "whatsapp/whatsapp_lgpd.hpp"
#include "whatsapp/whatsapp_mandar.hpp"
#include "whatsapp/whatsapp_registro.hpp"
#include "whatsapp/whatsapp_sair.hpp"

namespace {
// Civil days since 1970-01-01 (no time zone, so no daylight-saving hour can shift a day).
int64_t diasCivis(int a, int m, int d) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day at
  // the year's end. For 1970-01-01: a 1969, era 4, ano 369, doy 306, doe 135080, and 584388 +
  // 135080 - 719468 = 0.
  a -= m <= 2;
  int64_t era = (a >= 0 ? a : a - 399) / 400;
  int64_t ano = a - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = ano * 365 + ano / 4 - ano / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::tuple<int, int, int>> lerData(std::string_view s) {
  // Only the first ten bytes are read, so a date followed by a time passes too. The digit check
  // below keeps stoi from throwing.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  int a = std::stoi(std::string(s.substr(0, 4))), m = std::stoi(std::string(s.substr(5, 2))),
      d = std::stoi(std::string(s.substr(8, 2)));
  static const int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool bis = (a % 4 == 0 && a % 100 != 0) || a % 400 == 0;
  if (m < 1 || m > 12 || d < 1 || d > dias[m - 1] + (m == 2 && bis)) return std::nullopt;
  return std::tuple{a, m, d};
}

std::time_t segundosDe(const DataHora& d) {
  std::tm tm{};
  tm.tm_year = d.ano - 1900, tm.tm_mon = d.mes - 1, tm.tm_mday = d.dia;
  tm.tm_hour = d.hora, tm.tm_min = d.minuto, tm.tm_sec = d.segundo, tm.tm_isdst = -1;
  return tempoLocal(&tm);
}

std::string texto(const DataHora& d) {
  char s[40];
  std::snprintf(s, sizeof s, "%04d-%02d-%02dT%02d:%02d:%02d", d.ano, d.mes, d.dia, d.hora, d.minuto, d.segundo);
  return s;
}

// agora minus the hours, as the log's "em" writes local time.
std::string limite(int horas) {
  // The hours are taken off as elapsed seconds and only then turned back into local time. The text
  // has fixed width, largest unit first, so callers compare it with "em" as plain strings.
  auto t = std::chrono::system_clock::from_time_t(segundosDe(agora()) - std::time_t(horas) * 3600);
  return texto(localDe(t));
}

// "em" as milliseconds, when it reads as year-month-day "T" hours:minutes:seconds.
std::optional<int64_t> emMilis(std::string_view em) {
  int a, m, d, h, mi, s;
  char fim;
  // The final %c catches anything left after the seconds: a clean text converts exactly 6 fields,
  // and a seventh means a malformed one.
  if (em.size() != 19 || std::sscanf(std::string(em).c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &a, &m, &d, &h, &mi, &s,
                                     &fim) != 6)
    return std::nullopt;
  return int64_t(segundosDe({a, m, d, h, mi, s, 0})) * 1000;
}

// The byte test a log record passes before it is decoded: the number's last four digits (in any
// writing of the number they stay together) and the direction.
struct FiltroLog {
  std::string fim;
  // Needs a key of at least 4 characters, or the subtraction wraps around; the callers return
  // early below 10.
  explicit FiltroLog(const std::string& chave) : fim(chave.substr(chave.size() - 4)) {}
  // May pass a record that does not match, since the four digits can also occur in an id or a
  // time; callers decode and compare the full key afterwards.
  bool passa(const std::string& bruto, std::string_view tipo = "") const {
    return bruto.find(fim) != std::string::npos && bruto.find("\"out\"") != std::string::npos &&
           (tipo.empty() || bruto.find(tipo) != std::string::npos);
  }
};

// The clinic data loaded under its lock, for a read.
struct Leitura {
  // The member order matters: the store is opened, then locked, then loaded under that lock, which
  // is held as long as the object lives. When loading fails, col and reg answer as if there were
  // no data.
  std::shared_ptr<Banco> b = bancoAberto();
  std::unique_lock<TravaOrdenada> g{b->trava};
  bool ok = bool(bancoCarregar(*b));
  const Colecao* col(const char* k) const {
    if (!ok) return nullptr;
    auto c = b->colecoes.find(k);
    return c == b->colecoes.end() ? nullptr : &c->second;
  }
  std::optional<json> reg(const char* k, const std::string& id) const {
    const Colecao* c = col(k);
    if (!c) return std::nullopt;
    auto it = c->find(id);
    return it == c->end() ? std::nullopt : waLerReg(it->second);
  }
};

std::vector<std::string> partes(const std::string& s) {
  // Starts with one empty part, so the result is never empty and empty pieces are kept.
  // "tavik:conf:7:sim" gives four parts, with the id at 2 and the answer at 3.
  std::vector<std::string> r(1);
  for (char c : s)
    if (c == ':')
      r.emplace_back();
    else
      r.back().push_back(c);
  return r;
}

std::string primeiraPalavra(std::string_view s) {
  size_t i = s.find_first_not_of(" \t\n\r\f\v");
  if (i == std::string_view::npos) return "";
  size_t f = s.find_first_of(" \t\n\r\f\v", i);
  return std::string(s.substr(i, f == std::string_view::npos ? f : f - i));
}

const RE2& exprSim() {
  // The word end after "sim" accepts "sim, obrigado" but not "simples"; the closing anchor makes
  // "1" count only when nothing but spaces, dots or exclamation marks follows.
  static const RE2 r(R"((?i)^\s*(1|1\s*[-.)]?\s*confirm\w*|sim\b.*|confirm\w*.*|ok\.?|👍)\s*[.!]*\s*$)");
  return r;
}
const RE2& exprRemarcar() {
  static const RE2 r(R"((?i)^\s*(2|2\s*[-.)]?\s*remarc\w*|.*\bremarc\w*.*|n[ãa]o\s+(vou|posso)\s+(poder\s+)?ir.*)\s*$)");
  return r;
}
const RE2& exprMenu() {
  // Matches only a choice by number, such as "1" or "2 - remarcar". waTextoDaConfirmacao takes
  // that as meant for the confirmation even when a newer post-operative message exists.
  static const RE2 r(R"((?i)^\s*[12]\s*([-.)]?\s*(confirm|remarc)\w*)?\s*[.!]*\s*$)");
  return r;
}
const RE2& exprQueixa() {
  // Word limits are written with \p{L} because RE2's \b knows only ASCII letters. They keep "dor"
  // from matching inside "dormir".
  static const RE2 r(
      R"((?i)(^|[^\p{L}])(dor|dores|doendo|doeu|d[óo]i|inchad\p{L}*|incha[çc]\p{L}*|inchou|sangr\p{L}*|febre|latej\p{L}*|pus)([^\p{L}]|$))");
  return r;
}
bool casa(const RE2& r, std::string_view t) { return RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), r); }

// The kind of an outgoing log record; nothing for a missing, unreadable or incoming one.
std::optional<std::string> waTipoSaida(const std::string& id) {
  auto r = Leitura().reg("wa", id);
  if (!r || waTxt(*r, "dir") != "out") return std::nullopt;
  return waTxt(*r, "tipo");
}

std::string waEmSaida(const std::string& id) {
  auto r = Leitura().reg("wa", id);
  return r ? waTxt(*r, "em") : "";
}

// The fields a post-visit answer writes on the received message's record.
void gravarPos(const std::string& msgId, const std::string& pos, const std::string& ref, const std::string& pid,
               const std::vector<std::string>& pids = {}) {
  // Creates the record if the received message has none yet; waRegistrar would still add "id" and
  // "em" to it later. With several candidate patients "posPids" is written and "pid" is left
  // alone.
  waAlterarReg("wa", msgId, true, [&](ojson& r) {
    r["pos"] = pos;
    if (!ref.empty()) r["posRef"] = ref;
    if (!pids.empty())
      r["posPids"] = pids;
    else if (!pid.empty())
      r["pid"] = pid;
    return true;
  });
}

struct Conf {
  // dePac stays empty unless a guardian is answering; then it holds the patient's first name, and
  // the reply speaks of that patient's appointment instead of "sua consulta".
  std::string id, data, hora, pid, dePac;
};

// Writes the answer into an appointment record; false when the answer is neither of the two.
bool aplicar(ojson& r, const std::string& resposta, int64_t ms) {
  if (resposta != "sim" && resposta != "remarcar") return false;
  r["waConf"] = {{"r", resposta}, {"t", ms}};
  bool eraLista = r.contains("hist") && r["hist"].is_array();
  ojson h = eraLista ? r["hist"] : ojson::array();
  if (resposta == "sim") {
    r.erase("waRemarcar");
    // Only a missing, empty or "agendado" status advances to "confirmado". Any other status is
    // kept and gets no history entry, though waConf still records the answer.
    auto st = r.find("status");
    if (st == r.end() || !st->is_string() || st->get<std::string>().empty() || st->get<std::string>() == "agendado") {
      r["status"] = "confirmado";
      h.push_back({{"t", ms}, {"a", "Confirmado pelo paciente no WhatsApp"}});
    }
  } else {
    r["waRemarcar"] = ms;
    h.push_back({{"t", ms}, {"a", "Paciente pediu para remarcar (WhatsApp)"}});
  }
  // Keeps the newest 20 entries: with 21, the first one is dropped.
  if (h.size() > 20) h.erase(h.begin(), h.end() - 20);
  r["hist"] = h.empty() && !eraLista ? ojson(nullptr) : h;
  return true;
}

std::string resposta(const std::string& r, const std::vector<Conf>& cs, const std::string& nome) {
  std::string s = nome.empty() ? "" : ", " + nome, g = "Obrigado" + s;
  if (r == "remarcar")
    return "Tudo bem" + s + "! A clínica vai falar com você para combinar " +
           (cs.size() == 1 ? "um novo horário." : "os novos horários.");
  if (cs.size() == 1) {
    std::string w = waQuando(cs[0].data, cs[0].hora);
    return cs[0].dePac.empty() ? g + "! Sua consulta " + w + " está confirmada. Até lá!"
                               : g + "! A consulta de " + cs[0].dePac + ", " + w + ", está confirmada. Até lá!";
  }
  std::string itens;
  for (const Conf& c : cs) {
    std::string w = waQuando(c.data, c.hora);
    // waQuando starts with "de " so that it can follow "consulta"; in a list it follows a comma,
    // so "a sua, de hoje às 14:00" becomes "a sua, hoje às 14:00".
    if (w.starts_with("de ")) w.erase(0, 3);
    itens += (itens.empty() ? "" : "; ") + (c.dePac.empty() ? std::string("a sua") : c.dePac) + ", " + w;
  }
  return g + "! Consultas confirmadas: " + itens + ". Até lá!";
}
}  // namespace

std::string waQuando(std::string_view data, std::string_view hora) {
  auto d = lerData(data);
  if (!d) return "";
  auto [a, m, dia] = *d;
  DataHora h = agora();
  int64_t alvo = diasCivis(a, m, dia), n = alvo - diasCivis(h.ano, h.mes, h.dia);
  char dm[16];
  std::snprintf(dm, sizeof dm, "%02d/%02d", dia, m);
  std::string r;
  // Past dates also take the weekday form. Day 0, 1970-01-01, was a Thursday and gives index (0 +
  // 4) % 7 = 4, so waDiasSemana has to start at Sunday; the second % 7 keeps the index from going
  // negative before 1970.
  if (n == 0)
    r = "de hoje";
  else if (n == 1)
    r = std::string("de amanhã (") + dm + ")";
  else
    r = std::string("de ") + waDiasSemana[((alvo + 4) % 7 + 7) % 7] + " (" + dm + ")";
  if (!hora.empty()) r += " às " + std::string(hora);
  return r;
}

std::vector<waConfPend> waConfPendentes(const std::string& de) {
  std::string chave = chaveTel(de);
  if (chave.size() < 10) return {};
  std::string lim = limite(72), hoje = texto(agora()).substr(0, 10);
  FiltroLog filtro(chave);
  Leitura l;
  const Colecao* wa = l.col("wa");
  if (!wa) return {};
  std::map<std::string, waConfPend> porPac;
  for (const auto& [id, bruto] : *wa) {
    if (!filtro.passa(bruto, "\"confirmacao\"")) continue;
    auto r = waLerReg(bruto);
    if (!r || waTxt(*r, "dir") != "out" || waTxt(*r, "tipo") != "confirmacao") continue;
    std::string appt = waTxt(*r, "appt"), em = waTxt(*r, "em");
    if (appt.empty() || em < lim || chaveTel(waTxt(*r, "tel")) != chave) continue;
    auto a = l.reg("appts", appt);
    if (!a) continue;
    // One confirmation is kept per patient, the one sent last. The date and answer checks in the
    // next loop look at that one only.
    auto [it, novo] = porPac.try_emplace(waTxt(*a, "pid"), waConfPend{appt, em});
    if (!novo && em > it->second.em) it->second = {appt, em};
  }
  std::vector<waConfPend> r;
  for (const auto& [pid, p] : porPac) {
    auto a = l.reg("appts", p.appt);
    if (!a) continue;
    if (std::string data = waTxt(*a, "date"); !data.empty() && data < hoje) continue;
    // An answer later than the confirmation's sending settles it. If a new confirmation went out
    // after the last answer, the appointment is pending again.
    if (const json* wc = membroSemCaixa(*a, "waConf"); wc && wc->is_object()) {
      const json* t = membroSemCaixa(*wc, "t");
      auto ms = emMilis(p.em);
      if (t && t->is_number() && ms && double(*ms) < t->get<double>()) continue;
    }
    r.push_back(p);
  }
  std::ranges::stable_sort(r, {}, &waConfPend::em);
  return r;
}

std::vector<waPosEnv> waPosJanela(std::string_view tel, int horas, bool depoisDaComum) {
  std::string chave = chaveTel(tel);
  if (chave.size() < 10) return {};
  std::string lim = limite(horas), comum;
  FiltroLog filtro(chave);
  std::vector<waPosEnv> r;
  {
    Leitura l;
    const Colecao* wa = l.col("wa");
    if (!wa) return {};
    for (const auto& [id, bruto] : *wa) {
      if (!filtro.passa(bruto)) continue;
      auto reg = waLerReg(bruto);
      if (!reg || waTxt(*reg, "dir") != "out" || chaveTel(waTxt(*reg, "tel")) != chave) continue;
      // comum ends as the time of the newest ordinary message, however old, because the hour limit
      // applies only to the post-operative ones. With none it stays empty and the filter after the
      // sort removes nothing.
      std::string tipo = waTxt(*reg, "tipo"), em = waTxt(*reg, "em");
      if (tipo == "texto" || tipo == "contato" || tipo == "conversa" || tipo == "documento")
        comum = std::max(comum, em);
      else if (tipo == "posoperatorio" && em >= lim)
        r.push_back({id, em, waTxt(*reg, "pid")});
    }
  }
  std::ranges::stable_sort(r, std::greater{}, &waPosEnv::em);
  if (depoisDaComum) std::erase_if(r, [&](const waPosEnv& p) { return p.em < comum; });
  return r;
}

waPosEnv waPosRecente(std::string_view tel, const std::string& id, int horas, bool depoisDaComum) {
  // The list is newest first, so the first match is the latest. When none fits, the result has an
  // empty id, which callers test for.
  for (const waPosEnv& p : waPosJanela(tel, horas, depoisDaComum))
    if (id.empty() || p.id == id) return p;
  return {};
}

bool waTextoDaConfirmacao(const waMsgIn& m) {
  // Quoting a logged outgoing message settles the question by its type alone. A quoted id that is
  // unknown or not outgoing falls through to the guess by time.
  if (!m.ctx.empty())
    if (auto tipo = waTipoSaida(m.ctx)) return *tipo == "confirmacao";
  auto pend = waConfPendentes(m.de);
  if (pend.empty()) return false;
  waPosEnv pos = waPosRecente(m.de, "", 48, true);
  // Otherwise the message sent last wins. With a confirmation at 09:00 and a post-operative
  // message at 11:00, "sim" is not taken as a confirmation, but "1" is.
  if (pos.id.empty() || casa(exprMenu(), m.texto)) return true;
  return waEmSaida(pos.id) < pend.back().em;
}

bool waRespostaTexto(const std::string& de, std::string_view texto, const std::string& msgId, const waConfig& c) {
  // Rescheduling is tested first because "sim, mas quero remarcar" matches both expressions and
  // must not confirm. The one answer then goes to all pending appointments of this number.
  std::string resp = casa(exprRemarcar(), texto) ? "remarcar" : casa(exprSim(), texto) ? "sim" : "";
  if (resp.empty()) return false;
  auto pend = waConfPendentes(de);
  if (pend.empty()) return false;
  std::vector<std::string> appts;
  for (const auto& p : pend) appts.push_back(p.appt);
  waResponderConfirmacoes(de, appts, resp, msgId, c);
  return true;
}

void waResponderConfirmacao(const std::string& de, const std::string& payload, const std::string& msgId,
                            const waConfig& c) {
  auto p = partes(payload);
  // The answer itself is not checked here: aplicar refuses anything but "sim" and "remarcar", and
  // then nothing is saved or replied.
  if (p.size() != 4) return;
  waResponderConfirmacoes(de, {p[2]}, p[3], msgId, c);
}

void waResponderConfirmacoes(const std::string& de, const std::vector<std::string>& appts,
                             const std::string& resp, const std::string& msgId, const waConfig& c) {
  int64_t ms = relogio::milis();
  std::vector<Conf> mudadas;
  for (const std::string& id : appts) {
    // with either number, an answer reaches only an appointment of the number that sent it
    if (!wcConsultaDoNumero(id, de)) {
      logar("{}: botão de uma consulta que não é deste número: ignorado",
            c.central() ? "whatsapp do tavik" : "whatsapp");
      continue;
    }
    Conf cf{.id = id};
    // criar is false, so a button for a deleted appointment does not bring it back. The lambda
    // copies date, time and patient from the same record it changes, for use in the reply.
    if (waAlterarReg("appts", id, false, [&](ojson& r) {
          json v(r);
          cf.data = waTxt(v, "date"), cf.hora = waTxt(v, "time"), cf.pid = waTxt(v, "pid");
          return aplicar(r, resp, ms);
        }))
      mudadas.push_back(cf);
  }
  if (mudadas.empty() || c.SemResposta) return;
  if (c.central()) {
    if (waGancho::wcResponder) waGancho::wcResponder(msgId, de, resp);
    return;
  }
  std::string nome, chave = chaveTel(de);
  bool achou = false;
  {
    Leitura l;
    for (Conf& cf : mudadas) {
      auto p = cf.pid.empty() ? std::nullopt : l.reg("patients", cf.pid);
      if (!p) continue;
      std::string pac = primeiraPalavra(waTxt(*p, "nome")), resp1 = primeiraPalavra(waTxt(*p, "respNome")),
                  respTel = waTxt(*p, "respTel");
      // The sender is taken for the guardian when the number is the guardian's and is not also the
      // patient's. If both share it, an adult patient is assumed to be answering in person and a
      // minor is not.
      bool responsavel = !resp1.empty() && !respTel.empty() && chaveTel(respTel) == chave &&
                         (chaveTel(waTxt(*p, "tel")) != chave || waMenor(waTxt(*p, "nasc")));
      if (responsavel) cf.dePac = pac;
      if (!achou) nome = responsavel ? resp1 : pac, achou = true;
    }
  }
  waEnvio e;
  e.para = de;
  e.texto = resposta(resp, mudadas, nome);
  e.pid = mudadas.back().pid;
  e.appt = mudadas.back().id;
  e.tipo = "resposta";
  if (auto r = waMandar(c, e); !r) logar("whatsapp: resposta automática: {}", r.error().msg);
}

void waQueixaPos(const waMsgIn& m) {
  if (!casa(exprQueixa(), m.texto)) return;
  // Reached after a confirmation was answered: "sim, mas estou com dor" confirms the appointment
  // and is also linked to the post-operative message of the last 48 hours, if there is one.
  waPosEnv p = waPosRecente(m.de, "", 48, true);
  if (!p.id.empty()) gravarPos(m.id, "texto", p.id, p.pid);
}

void waPosOuSair(const std::string& payload, const waConfig& c, const waMsgIn& m) {
  if ((m.tipo == "text" && waPedeSair(m.texto)) || payload == "tavik:sair") {
    waSair(m.de, m.id, c);
    return;
  }
  if (payload.starts_with("tavik:pos:")) {
    auto p = partes(payload);
    if (p.size() != 4 || (p[3] != "bem" && p[3] != "dor")) return;
    std::string ref = m.ctx;
    // A button press without a quoted message is tied to the newest post-operative message of the
    // patient named in the payload within 30 days, or else to the newest one sent to this number.
    if (ref.empty()) {
      auto lista = waPosJanela(m.de, 30 * 24, false);
      auto mesmo = std::ranges::find(lista, p[2], &waPosEnv::pid);
      if (mesmo != lista.end())
        ref = mesmo->id;
      else if (!lista.empty())
        ref = lista.front().id;
    }
    gravarPos(m.id, p[3], ref, p[2]);
    return;
  }
  if (!payload.empty()) return;
  auto lista = waPosJanela(m.de, 48, true);
  // A quote decides alone: if it points to something other than a post-operative message in the
  // window, nothing is recorded, rather than guessing the newest.
  if (!m.ctx.empty()) {
    auto it = std::ranges::find(lista, m.ctx, &waPosEnv::id);
    if (it != lista.end()) gravarPos(m.id, "texto", it->id, it->pid);
    return;
  }
  if (lista.empty()) return;
  // Relatives can share a number. With two or more distinct patients in the window all are stored
  // as candidates; with fewer, the list is cleared and the newest message's patient is written as
  // "pid".
  std::vector<std::string> pids;
  for (const auto& e : lista)
    if (!e.pid.empty() && !(std::ranges::find(pids, e.pid) != pids.end())) pids.push_back(e.pid);
  if (pids.size() < 2) pids.clear();
  gravarPos(m.id, "texto", lista.front().id, lista.front().pid, pids);
}

void waResponderMsg(const waMsgIn& m, const std::string& /*nome*/, const waConfig& c) {
  if (m.payload.starts_with("tavik:conf:")) {
    waResponderConfirmacao(m.de, m.payload, m.id, c);
    return;
  }
  // The order of the conditions matters: waRespostaTexto writes and replies, so it runs only once
  // the text is tied to a confirmation. When it returns false, nothing was changed and the message
  // goes on to the opt-out and post-operative handling.
  if (m.tipo == "text" && waTextoDaConfirmacao(m) && waRespostaTexto(m.de, m.texto, m.id, c)) {
    waQueixaPos(m);
    return;
  }
  waPosOuSair(m.payload, c, m);
}
