/*
 * Decides which number receives a patient's messages and which messages consent holds back,
 * computed from the raw records on each call. Records are first decoded into waPacNum or
 * waPrefPac, where a member of the wrong type voids the whole view, and the checks then work on
 * those views. The functions that take a Banco expect its lock held and its data loaded;
 * wfPrefConferir and wcConsultaDoNumero do both themselves.
 */
#include "whatsapp/whatsapp_lgpd.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "data/dados.hpp"
#include "base/telefone.hpp"
#include "whatsapp/whatsapp_ler.hpp"

namespace {
// Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
bool bissexto(int a) { return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0; }

// The birth date at the start of nasc, when it is a valid year-month-day.
std::optional<DataHora> nascimento(std::string_view nasc) {
  int a = 0, m = 0, d = 0;
  if (nasc.size() < 10 || nasc[4] != '-' || nasc[7] != '-') return std::nullopt;
  // Checked digit by digit because sscanf would also take signs and spaces; whatever follows the
  // tenth character is ignored.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (nasc[i] < '0' || nasc[i] > '9') return std::nullopt;
  std::sscanf(std::string(nasc.substr(0, 10)).c_str(), "%d-%d-%d", &a, &m, &d);
  static const int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first so that dias[m - 1] stays in range. For 29 February the limit is 28
  // + 1 in 2024 but 28 + 0 in 2023, which is refused.
  if (m < 1 || m > 12 || d < 1 || d > dias[m - 1] + (m == 2 && bissexto(a))) return std::nullopt;
  DataHora r;
  r.ano = a, r.mes = m, r.dia = d;
  return r;
}

// The 18th birthday at local midnight has passed (a 29 February birthday turns into 1 March).
bool menor(const DataHora& n) {
  DataHora hoje = agora();
  // One year less until the birthday comes: born 2008-03-10, the age is 17 on 2026-03-09 and 18
  // the day after.
  int idade = hoje.ano - n.ano - ((hoje.mes < n.mes || (hoje.mes == n.mes && hoje.dia < n.dia)) ? 1 : 0);
  return idade < 18;
}

// False only for a member of the wrong type; when it is absent or null, destino keeps its value
// and the reading goes on.
bool texto(const json& j, const char* nome, std::string& destino) {
  auto it = j.find(nome);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  destino = it->get<std::string>();
  return true;
}

// "nao" of a preference class: false when absent; nothing when of the wrong type.
std::optional<bool> recusa(const json& pref, const char* classe) {
  auto c = pref.find(classe);
  if (c == pref.end() || c->is_null()) return false;
  if (!c->is_object()) return std::nullopt;
  auto nao = c->find("nao");
  if (nao == c->end() || nao->is_null()) return false;
  if (!nao->is_boolean()) return std::nullopt;
  return nao->get<bool>();
}

bool chaveUtil(const std::string& k) { return k.size() >= 10; }

// The pointer leads into b, so it is good only while the caller holds the data lock.
const Colecao* colecao(const Banco& b, const char* k) {
  auto c = b.colecoes.find(k);
  return c == b.colecoes.end() ? nullptr : &c->second;
}
}  // namespace

// Up to 11 digits is taken as a national number: 11 digits become 13. Longer numbers stay as they
// are, and no digits give an empty text, not a lone "55".
std::string waNumCompleto(std::string_view tel) {
  std::string d = telDigitos(tel);
  return !d.empty() && d.size() <= 11 ? "55" + d : d;
}

std::optional<waPacNum> waPacNumDe(std::string_view registro) {
  auto j = waLerReg(registro);
  if (!j) return std::nullopt;
  waPacNum p;
  if (!texto(*j, "tel", p.tel) || !texto(*j, "nasc", p.nasc) || !texto(*j, "respNome", p.respNome) ||
      !texto(*j, "respTel", p.respTel) || !texto(*j, "encTel", p.encTel))
    return std::nullopt;
  // Kept raw, whatever its type, because waSemAutoLigado decides what counts as set.
  if (auto it = j->find("waSemAuto"); it != j->end()) p.waSemAuto = *it;
  if (auto qr = j->find("encQR"); qr != j->end() && !qr->is_null()) {
    if (!qr->is_object()) return std::nullopt;
    std::string t;
    if (!texto(*qr, "colegaTel", t)) return std::nullopt;
    // An "encQR" object without "colegaTel" still sets the optional, with an empty text.
    p.encQRColegaTel = t;
  }
  if (auto ant = j->find("encAnt"); ant != j->end() && !ant->is_null()) {
    if (!ant->is_array()) return std::nullopt;
    for (const auto& e : *ant) {
      if (e.is_null()) continue;
      std::string t;
      if (!e.is_object() || !texto(e, "colegaTel", t)) return std::nullopt;
      p.encAnt.push_back(t);
    }
  }
  return p;
}

// The guardian needs a name and a full number (55, area code and at least 8 digits). Without a
// valid birth date the age is unknown, so the guardian is chosen only when the patient's own
// number is incomplete.
std::string waPacNum::destino() const {
  if (aparar(respNome).empty() || waNumCompleto(respTel).size() < 12) return tel;
  auto n = nascimento(nasc);
  bool doResponsavel = n ? menor(*n) : waNumCompleto(tel).size() < 12;
  return doResponsavel ? respTel : tel;
}

std::vector<std::string> waPacNum::numeros() const {
  std::vector<std::string> r;
  // For an adult both entries are the same number, and the search in r keeps its key from
  // appearing twice.
  for (const std::string& t : {tel, destino()})
    if (std::string k = chaveTel(t); chaveUtil(k) && std::ranges::find(r, k) == r.end()) r.push_back(k);
  return r;
}

bool waPacNum::temNumero(std::string_view chave) const {
  auto ns = numeros();
  return std::ranges::find(ns, chave) != ns.end();
}

bool waPacNum::colega(std::string_view chave) const {
  // Without this, an empty key could match a colleague whose phone is empty.
  if (chave.size() < 10) return false;
  if (chaveTel(encTel) == chave) return true;
  if (encQRColegaTel && chaveTel(*encQRColegaTel) == chave) return true;
  return std::ranges::any_of(encAnt, [&](const std::string& t) { return chaveTel(t) == chave; });
}

// Other types count as set whatever they hold, even 0 or an empty object, so a doubtful flag stops
// the messages.
bool waSemAutoLigado(const json& v) {
  if (v.is_null() || (v.is_boolean() && !v.get<bool>())) return false;
  if (v.is_string()) return !aparar(v.get<std::string>()).empty();
  return true;
}

bool waPacSemAuto(std::string_view registro) {
  auto p = waPacNumDe(registro);
  return p && waSemAutoLigado(p->waSemAuto);
}

bool waMenor(std::string_view nasc) {
  auto n = nascimento(nasc);
  return n && menor(*n);
}

std::optional<waPrefPac> waPrefPacDe(std::string_view registro) {
  auto j = waLerReg(registro);
  if (!j) return std::nullopt;
  waPrefPac p;
  auto pref = j->find("waPref");
  // No "waPref" is a valid record with the defaults: nothing refused and no marketing consent.
  if (pref == j->end() || pref->is_null()) return p;
  if (!pref->is_object()) return std::nullopt;
  auto cons = recusa(*pref, "cons"), acomp = recusa(*pref, "acomp");
  if (!cons || !acomp) return std::nullopt;
  p.consNao = *cons;
  p.acompNao = *acomp;
  if (auto mkt = pref->find("mkt"); mkt != pref->end() && !mkt->is_null()) {
    if (!mkt->is_object()) return std::nullopt;
    if (auto s = mkt->find("sim"); s != mkt->end()) p.mktSim = *s;
    if (!texto(*mkt, "tel", p.mktTel)) return std::nullopt;
  }
  return p;
}

std::string waClasse(std::string_view tipo, std::string_view modelo) {
  // The template outranks the kind: "tavik_avaliacao" sent with the kind "lembrete" is still
  // "mkt". The birthday test is on the prefix, so names with a suffix count too.
  if ((modelo.size() >= 17 && modelo.starts_with("tavik_aniversario")) || modelo == "tavik_avaliacao") return "mkt";
  static constexpr std::pair<std::string_view, std::string_view> tabela[] = {
      {"confirmacao", "cons"},   {"lembrete", "cons"}, {"lembrete_amanha", "cons"}, {"cobranca", "cons"},
      {"posoperatorio", "acomp"}, {"retorno", "acomp"}, {"aniversario", "mkt"},      {"avaliacao", "mkt"}};
  for (const auto& [t, c] : tabela)
    if (t == tipo) return std::string(c);
  return "";
}

// Looks first in the list of numbers kept in the configuration, then for a flagged patient whose
// own number or destination has this key.
std::string waNumSemAutoTrava(const Banco& b, std::string_view telefone) {
  std::string chave = chaveTel(telefone);
  if (!chaveUtil(chave)) return "";
  if (const Colecao* c = colecao(b, "config"))
    if (auto r = c->find("waSemAuto"); r != c->end())
      if (auto j = waLerReg(r->second))
        if (auto nums = j->find("nums"); nums != j->end() && nums->is_object() && nums->contains(chave))
          return "este número pediu para não receber mensagens automáticas";
  if (const Colecao* ps = colecao(b, "patients"))
    for (const auto& [id, bruto] : *ps) {
      // patients who never opted out cost one byte search
      if (bruto.find("\"waSemAuto\"") == std::string::npos) continue;
      // The byte search may hit a flag that is null or false, so the decoded value decides.
      auto p = waPacNumDe(bruto);
      if (!p || !waSemAutoLigado(p->waSemAuto)) continue;
      if (p->temNumero(chave))
        return "quem recebe neste número pediu para não receber mensagens automáticas";
    }
  return "";
}

std::string waPrefTrava(const Banco& b, const waPrefItem& item) {
  static const std::string semSimMkt =
      "sem o sim do paciente para mensagens de aniversário, novidades e pedido de avaliação";
  std::string classe = waClasse(item.tipo, item.modelo);
  if (classe.empty() || item.pid.empty() || item.tipo.starts_with("encaminhamento_")) return "";
  std::optional<waPrefPac> pref;
  if (const Colecao* ps = colecao(b, "patients"))
    if (auto it = ps->find(item.pid); it != ps->end()) pref = waPrefPacDe(it->second);
  // Marketing needs a recorded yes, so a missing or undecodable patient refuses it; the other
  // classes need a recorded no to be stopped.
  if (!pref) return classe == "mkt" ? semSimMkt : "";
  if (classe == "cons")
    return pref->consNao ? "o paciente recusou as mensagens de consultas, pagamentos e documentos" : "";
  if (classe == "acomp") return pref->acompNao ? "o paciente recusou as mensagens de acompanhamento e retornos" : "";
  if (!(pref->mktSim.is_boolean() && pref->mktSim.get<bool>())) return semSimMkt;
  // mktTel is compared as stored, so it has to be saved in the form chaveTel gives. When empty,
  // the consent is not tied to a number.
  if (!pref->mktTel.empty() && pref->mktTel != chaveTel(item.para)) return "o sim do paciente foi dado para outro número";
  return "";
}

std::string wfPrefConferir(const waPrefItem& item) {
  auto b = bancoAberto();
  // waPrefTrava takes no lock, so locking and loading must come before it.
  std::lock_guard g(b->trava);
  if (!bancoCarregar(*b)) return "";
  return waPrefTrava(*b, item);
}


// Follows the appointment to its "pid", then to the patient and the numbers; a break anywhere in
// that chain answers false.
bool wcConsultaDoNumero(const std::string& appt, std::string_view numero) {
  std::string chave = chaveTel(numero);
  if (!chaveUtil(chave)) return false;
  auto b = bancoAberto();
  std::lock_guard g(b->trava);
  if (!bancoCarregar(*b)) return false;
  const Colecao* as = colecao(*b, "appts");
  const Colecao* ps = colecao(*b, "patients");
  if (!as || !ps) return false;
  auto a = as->find(appt);
  if (a == as->end()) return false;
  auto r = waLerReg(a->second);
  std::string pid = r ? waTxt(*r, "pid") : "";
  if (pid.empty()) return false;
  auto pr = ps->find(pid);
  if (pr == ps->end()) return false;
  auto p = waPacNumDe(pr->second);
  return p && p->temNumero(chave);
}
