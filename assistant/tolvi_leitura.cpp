/*
 * Turns stored patient and appointment records into the views the API answers with, and interprets
 * the names, phones and dates a request brings. tolviLeitor::consulta builds one appointment view
 * from tolviHorario, the procedure and status names and the cached patient, and tolviContar runs
 * it over the requested days to fill the counters. Phone comparison goes from telDigitos through
 * tolviTelDDD to tolviTelCasa, while the E.164 form and the validity check go through comPais.
 * Unusable records mostly give an empty result instead of an error, so callers must check for it.
 */
#include "assistant/tolvi_leitura.hpp"

#include <fmt/format.h>

#include <cmath>
#include <ctime>

#include "assistant/tolvi_norm.hpp"
#include "base/hora_local.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "data/dados.hpp"
#include "base/telefone.hpp"
#include "whatsapp/whatsapp_lgpd.hpp"

using Tipo = Valor::Tipo;

namespace {
// Up to 11 digits count as a national number without country code: 8187654321 becomes
// 558187654321. Longer input stays as it is, and empty stays empty.
std::string comPais(std::string_view tel) {
  std::string d = telDigitos(tel);
  return !d.empty() && d.size() <= 11 ? "55" + d : d;
}

// The comparison form without a leading title.
std::string semTitulo(std::string n) {
  // Expects text from tolviNorm, since the titles are in lower case. The blank that ends each
  // title keeps a name such as "drica" whole.
  for (std::string_view t : {"dr. ", "dra. ", "dr ", "dra "})
    if (n.starts_with(t)) n.erase(0, t.size());
  return n;
}

std::string dataLocal(int64_t ms) {
  DataHora d = localDe(relogio::Instante(std::chrono::milliseconds(ms)));
  return fmt::format("{:04}-{:02}-{:02}", d.ano, d.mes, d.dia);
}
}  // namespace

// Nine codes share five words, so the API's word cannot be turned back into the stored code.
std::string tolviStatusAPI(std::string_view c) {
  static const std::map<std::string_view, std::string_view> t = {
      {"agendado", "agendada"},  {"confirmado", "confirmada"}, {"aguardando", "confirmada"},
      {"atendimento", "confirmada"}, {"atendido", "concluida"}, {"faltou", "falta"},
      {"desm_pac", "cancelada"}, {"desm_dent", "cancelada"},   {"cancelado", "cancelada"}};
  auto it = t.find(c);
  return std::string(it == t.end() ? "agendada" : it->second);
}

const std::vector<std::string>& tolviProcsAgenda() {
  static const std::vector<std::string> t = {
      "Avaliação", "Urgência", "Retorno", "Outro", "Tratamento endodôntico", "Retratamento",
      "Troca de medicação", "Obturação", "Proservação", "Restauração", "Clareamento", "Faceta", "Selante",
      "Raspagem/profilaxia", "Tratamento periodontal", "Manutenção periodontal", "Exodontia",
      "Exodontia de siso", "Cirurgia oral", "Prótese fixa", "Prótese removível", "Moldagem", "Cimentação",
      "Implante", "Reabertura do implante", "Prótese sobre implante", "Manutenção do aparelho",
      "Instalação do aparelho", "Remoção do aparelho", "Consulta odontopediátrica", "Aplicação de flúor",
      "Restauração em dente decíduo", "Pulpotomia", "Pulpectomia em decíduo", "Exodontia de decíduo",
      "Mantenedor de espaço", "Adequação do meio bucal"};
  return t;
}

std::string tolviProcNome(const Valor* proc, const std::vector<tolviProc>& procs) {
  if (!proc || proc->tipo != Tipo::texto) return "";
  // The stored text goes through the cleaning synonyms, so "Limpeza" is looked up as
  // "raspagem/profilaxia". Configured names are tried before the built-in ones, so the clinic's
  // own spelling wins.
  std::string w = tolviNormProc(proc->texto);
  if (w.empty()) return "";
  for (const auto& p : procs)
    if (tolviNorm(p.nome) == w) return p.nome;
  for (const auto& n : tolviProcsAgenda())
    if (tolviNorm(n) == w) return n;
  return "Outro";
}

std::optional<tolviProc> tolviProcDe(std::string_view nome, const std::vector<tolviProc>& procs) {
  std::string w = tolviNormProc(nome);
  // Both sides take the synonym form here, so a request for "profilaxia" finds a configured
  // "Limpeza". The first match in table order is returned.
  for (const auto& p : procs)
    if (tolviNormProc(p.nome) == w) return p;
  return std::nullopt;
}

std::string tolviTelE164(std::string_view t) {
  std::string d = comPais(t);
  // The shortest accepted form is 55 plus ten digits. A nine-digit number without area code
  // reaches just 11 and gives an empty text.
  return d.size() < 12 || d.size() > 15 ? "" : "+" + d;
}

std::string tolviTelDDD(std::string_view t) {
  std::string d = telDigitos(t);
  // 55 is also an area code, so it is removed just when more than 11 digits show that it must be
  // the country code.
  return d.size() > 11 && d.starts_with("55") ? d.substr(2) : d;
}

bool tolviTelCasa(std::string_view a, std::string_view b) {
  std::string x = tolviTelDDD(a), y = tolviTelDDD(b);
  // Without an area code two numbers cannot be told apart, so shorter ones never match, not even
  // when equal.
  if (x.size() < 10 || y.size() < 10) return false;
  if (x == y) return true;
  // Puts the ten-digit number in x. Two different 11-digit numbers still fail the size test that
  // follows.
  if (x.size() == 11) std::swap(x, y);
  if (x.size() != 10 || y.size() != 11 || x.substr(0, 2) != y.substr(0, 2)) return false;
  // Accepts a mobile written without its added ninth digit: 8187654321 matches 81987654321, as
  // both end in 87654321 after the area code. The range 6 to 9 keeps landlines out of this rule.
  return y[2] == '9' && x[2] >= '6' && x[2] <= '9' && x.substr(2, 8) == y.substr(3, 8);
}

bool tolviTelValido(std::string_view bruto) {
  std::string_view s = aparar(bruto);
  // With a plus sign the country code must be written. Otherwise a foreign number such as +1 and
  // ten digits, 11 in all, would pass for a national one and get 55 in front.
  if (s.starts_with("+")) {
    std::string d;
    for (char c : s)
      if (c >= '0' && c <= '9') d += c;
    d.erase(0, d.find_first_not_of('0') == std::string::npos ? d.size() : d.find_first_not_of('0'));
    if (!d.starts_with("55")) return false;
  }
  std::string d = comPais(s);
  return (d.size() == 12 || d.size() == 13) && d.starts_with("55") && d[2] != '0' && chaveTel(s).size() == 10;
}

std::vector<std::string> tolviPacientesDoTel(const Banco& b, std::string_view telefone) {
  std::vector<std::string> proprios, responsaveis;
  auto ps = b.colecoes.find("patients");
  if (ps == b.colecoes.end()) return {};
  for (const auto& [id, bruto] : ps->second) {
    auto p = waPacNumDe(bruto);
    if (!p) continue;
    if (tolviTelCasa(p->tel, telefone)) {
      // Patients whose own number matches go ahead of those reached through another destination
      // number. The else keeps a patient from being listed in both groups.
      proprios.push_back(id);
    } else if (std::string d = destino(*p); d != p->tel && tolviTelCasa(d, telefone)) {
      responsaveis.push_back(id);
    }
  }
  proprios.insert(proprios.end(), responsaveis.begin(), responsaveis.end());
  return proprios;
}

bool tolviAceitaWA(const Banco& b, std::string_view registro) {
  auto p = waPacNumDe(registro);
  auto pref = waPrefPacDe(registro);
  // A record that cannot be read counts as not accepting messages.
  if (!p || !pref) return false;
  std::string d = destino(*p);
  return comPais(d).size() >= 12 && !waSemAutoLigado(p->waSemAuto) && !pref->consNao &&
         waNumSemAutoTrava(b, d).empty();
}

std::optional<std::pair<int64_t, int64_t>> tolviHorario(const Valor& r) {
  std::string data = textoDe(r.membro("date"));
  if (!tolviData(data)) return std::nullopt;
  double hora = agToMin(r.membro("time"));
  double dur = jsNum(r.membro("dur"));
  // A length that reads as zero or as no number counts as one hour.
  if (dur == 0 || std::isnan(dur)) dur = 60;
  // Written as negated ranges so that a NaN fails them too. A start at minute 870 (14:30) with 45
  // minutes passes; the end may fall on the next day, as with 23:30 and 60 minutes.
  if (!(hora >= 0 && hora < 1440) || !(dur >= 0 && dur <= 1440)) return std::nullopt;
  int64_t inicio = agParse(data) + int64_t(std::floor(hora)) * 60000;
  return std::make_pair(inicio, inicio + int64_t(std::floor(dur)) * 60000);
}

std::optional<ojson> tolviLeitor::paciente(const std::string& id) {
  // A hit may hold nothing, because an id without a record is cached as well. Entries are not
  // refreshed, so a patient changed after the first lookup keeps the old view in this reader.
  if (auto it = pacs_.find(id); it != pacs_.end()) return it->second;
  std::optional<ojson> r;
  auto ps = b_.colecoes.find("patients");
  if (ps != b_.colecoes.end())
    if (auto it = ps->second.find(id); it != ps->second.end()) {
      // A record that does not decode is treated as an empty object: the patient still gets a
      // view, with blank name and phone.
      json j = jsonDecodificar(it->second).value_or(json::object());
      std::string nome, tel;
      membroTolerante(j, "nome", nome);
      membroTolerante(j, "tel", tel);
      r = ojson{{"id", id}, {"nome", aparado(nome)}, {"telefone", tolviTelE164(tel)},
                {"aceita_whatsapp", tolviAceitaWA(b_, it->second)}, {"aceita_ligacao", false}};
    }
  pacs_[id] = r;
  return r;
}

std::string tolviLeitor::profNome(const Valor* id) const {
  const Valor* p = v.profPor(id);
  const Valor* nome = p ? p->membro("nome") : nullptr;
  return nome && nome->tipo == Tipo::texto ? aparado(nome->texto) : "";
}

std::optional<ojson> tolviLeitor::consulta(const std::string& id, const Valor& r) {
  if (r.tipo != Tipo::objeto) return std::nullopt;
  const Valor* tipo = r.membro("tipo");
  // A block occupies time in the agenda but is no appointment, so it gets no view and tolviContar
  // does not count it.
  if (tipo && tipo->tipo == Tipo::texto && tipo->texto == "bloqueio") return std::nullopt;
  auto h = tolviHorario(r);
  if (!h) return std::nullopt;
  std::string pid = textoDe(r.membro("pid"));
  // An appointment whose patient is missing is still shown, with empty name and phone and with
  // aceita_whatsapp false.
  std::optional<ojson> p = pid.empty() ? std::nullopt : paciente(pid);
  auto rfc = [](int64_t ms) { return textoRFC3339(relogio::Instante(std::chrono::milliseconds(ms)), false); };
  return ojson{{"id", id},
               {"paciente_id", pid},
               {"paciente_nome", p ? (*p)["nome"] : ojson("")},
               {"paciente_telefone", p ? (*p)["telefone"] : ojson("")},
               {"aceita_whatsapp", p ? (*p)["aceita_whatsapp"] : ojson(false)},
               {"inicio", rfc(h->first)},
               {"fim", rfc(h->second)},
               {"procedimento", tolviProcNome(r.membro("proc"), cfg.procs)},
               {"profissional", profNome(v.profDe(r))},
               {"status", tolviStatusAPI(textoDe(r.membro("status")))}};
}

bool tolviData(std::string_view t) {
  // The length test must come first, since the fixed positions below are read without a check.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return false;
  // The shape alone would let 2025-02-30 through; adding zero days writes the date back
  // normalised, and the comparison rejects it.
  return agAddDias(t, 0) == t;
}

std::optional<relogio::Instante> tolviQuando(std::string_view t, bool comoFim) {
  if (tolviData(t)) {
    // The end is one minute before the next local midnight. Going through the next date instead of
    // adding 24 hours keeps 23:59 right on days when the clock changes.
    int64_t ms = comoFim ? agParse(agAddDias(t, 1)) - 60000 : agParse(t);
    return relogio::Instante(std::chrono::milliseconds(ms));
  }
  return lerRFC3339(t);
}

bool tolviAntes(std::string_view a, std::string_view b) {
  // A time that cannot be read counts as the clock's zero instant, so it sorts before later times;
  // two unreadable ones are not before each other.
  return lerRFC3339(a).value_or(relogio::Instante{}) < lerRFC3339(b).value_or(relogio::Instante{});
}

std::optional<Valor> tolviProfissional(const agVisao& v, std::string_view parametro, const std::string& padrao) {
  // Needs at least one professional in v.profs, because front() has no meaning on an empty list.
  auto primeiro = [&] {
    const Valor* id = v.profs.front().membro("id");
    return id ? *id : Valor();
  };
  if (aparar(parametro).empty()) {
    Valor p(Tipo::texto, padrao);
    // The default counts just while it still names a professional in the agenda.
    if (!padrao.empty() && v.profPor(&p)) return p;
    return primeiro();
  }
  std::string quer = semTitulo(tolviNorm(parametro));
  std::optional<Valor> candidato;
  int candidatos = 0;
  for (const auto& p : v.profs) {
    const Valor* id = p.membro("id");
    if (id && id->tipo == Tipo::texto && id->texto == parametro) return *id;
    std::string nome = semTitulo(tolviNorm(textoDe(p.membro("nome"))));
    if (nome == quer) return id ? *id : Valor();
    // A first-name match is only counted, since a later entry may still match by id or full name.
    // "Dra. Ana" finds "Ana Lima" if she is the sole Ana; with "Ana Souza" also there, two
    // candidates give nothing.
    if (nome.substr(0, nome.find(' ')) == quer) {
      ++candidatos;
      candidato = id ? *id : Valor();
    }
  }
  if (candidatos == 1) return candidato;
  return std::nullopt;
}

agCfg tolviExpediente(const agVisao& v, const Valor& prof) {
  // Hours set for this professional replace the clinic's default completely; the two are not
  // merged.
  if (prof.tipo == Tipo::texto)
    if (const Valor* link = v.cfg("agendaLink"))
      if (const Valor* pp = link->membro("porProf"); pp && pp->tipo == Tipo::objeto)
        if (const Valor* a = pp->membro(prof.texto); a && a->tipo == Tipo::objeto) return v.agConf(*a);
  const Valor* perfil = v.cfg("perfil");
  std::string ini = perfil ? textoDe(perfil->membro("hIni")) : "", fim = perfil ? textoDe(perfil->membro("hFim")) : "";
  Valor iv(Tipo::lista);
  iv.itens = {Valor(Tipo::texto, ini.empty() ? "08:00" : ini), Valor(Tipo::texto, fim.empty() ? "18:00" : fim)};
  Valor lista(Tipo::lista);
  lista.itens = {iv};
  Valor dias(Tipo::objeto);
  // The fallback gives days "1" to "5" one interval each, from hIni to hFim of the profile, or
  // 08:00 to 18:00 where those are empty. It is built as a Valor so that agConf reads it the same
  // way as stored hours.
  for (const char* d : {"1", "2", "3", "4", "5"}) dias.definir(d, lista);
  Valor a(Tipo::objeto);
  a.definir("dias", dias);
  return v.agConf(a);
}

bool tolviEncaixe(const Valor& r) {
  double criado = jsNum(r.membro("created"));
  // True when the record was created on the local date of the appointment itself. A missing or
  // unusable creation time fails the first test.
  return criado > 0 && dataLocal(int64_t(criado)) == textoDe(r.membro("date"));
}

tolviDia& tolviDia::operator+=(const tolviDia& o) {
  total += o.total;
  for (const auto& [k, n] : o.porStatus) porStatus[k] += n;
  faltas += o.faltas;
  cancelamentos += o.cancelamentos;
  encaixes += o.encaixes;
  return *this;
}

ojson tolviDia::json() const {
  ojson ps = ojson::object();
  // The fixed list sets the order of the output. at() relies on porStatus starting with all five
  // words present.
  for (const char* k : {"agendada", "confirmada", "concluida", "falta", "cancelada"}) ps[k] = porStatus.at(k);
  return ojson{{"total", total}, {"por_status", ps}, {"faltas", faltas}, {"cancelamentos", cancelamentos},
               {"encaixes", encaixes}};
}

tolviContagem tolviContar(tolviLeitor& l, const std::set<std::string>& datas) {
  tolviContagem c;
  // Creates the counters up front so that a requested day without appointments is reported with
  // zeros. Such a day gets no entry in consultas.
  for (const auto& d : datas) c.dias[d];
  for (const auto& [data, lista] : l.v.appts) {
    if (!datas.contains(data)) continue;
    for (const auto& a : lista) {
      auto vista = l.consulta(a.chave, a.v);
      if (!vista) continue;
      tolviDia& d = c.dias[data];
      std::string st = (*vista)["status"];
      // The total includes cancelled and missed appointments, which are also counted separately
      // below.
      ++d.total;
      ++d.porStatus[st];
      if (st == "falta") ++d.faltas;
      if (st == "cancelada") ++d.cancelamentos;
      if (tolviEncaixe(a.v)) ++d.encaixes;
      c.consultas[data].push_back(std::move(*vista));
    }
  }
  return c;
}

std::string textoDe(const Valor* v) { return v && v->tipo == Tipo::texto ? v->texto : ""; }

std::optional<Valor> tolviRegistro(const Banco& b, const std::string& k, const std::string& id) {
  auto c = b.colecoes.find(k);
  if (c == b.colecoes.end()) return std::nullopt;
  auto it = c->second.find(id);
  if (it == c->second.end()) return std::nullopt;
  return jsonExato::decodificar(it->second);
}

std::string tolviDataLocal(int64_t ms) {
  DataHora d = localDe(relogio::Instante(std::chrono::milliseconds(ms)));
  return fmt::format("{:04}-{:02}-{:02}", d.ano, d.mes, d.dia);
}

int64_t tolviAgoraMs() {
  DataHora d = agora();
  std::tm t{};
  // The fields of std::tm count years from 1900 and months from 0. The -1 leaves it to the
  // conversion to find out whether daylight saving time applies.
  t.tm_year = d.ano - 1900, t.tm_mon = d.mes - 1, t.tm_mday = d.dia, t.tm_hour = d.hora, t.tm_min = d.minuto,
  t.tm_sec = d.segundo, t.tm_isdst = -1;
  return int64_t(tempoLocal(&t)) * 1000 + d.nanos / 1000000;
}
