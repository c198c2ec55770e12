/*
 * Turns loosely typed records into a view of appointments, team and settings, and works out from
 * it which start times are free. agVisaoDe decodes the collections once; agConf then reads a
 * schedule, and livres walks its dates and intervals, testing each candidate with agOcupado
 * against appointments and Google busy times. Times are minutes from midnight held as doubles,
 * where NaN marks an unreadable value and makes comparisons fail. Dates are texts whose fixed
 * width lets them be compared as strings. Many methods return pointers into the view or into their
 * arguments, so these must outlive the result.
 */
#include "assistant/tolvi_agenda.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <regex>

#include "base/hora_local.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"

using Tipo = Valor::Tipo;

namespace {
constexpr double naoNumero = std::numeric_limits<double>::quiet_NaN();
constexpr double infinito = std::numeric_limits<double>::infinity();

// A number keeps its source text in the value and is converted at each use.
double numeroDe(const Valor& v) { return std::strtod(v.texto.c_str(), nullptr); }

bool ehTexto(const Valor* v, std::string_view t) { return v && v->tipo == Tipo::texto && v->texto == t; }

// A missing element gives null, which agToMin reads as 0; an interval with no end therefore ends
// at minute 0 and holds no positive time.
const Valor* item(const Valor& lista, size_t i) { return i < lista.itens.size() ? &lista.itens[i] : nullptr; }

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t diasDeCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as the end of the previous year, which puts the leap day last.
  // 1970-01-01 becomes month 11 of 1969 and gives 719468 before the final subtraction, thus 0.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
// The exact inverse of diasDeCivil: 0 gives back 1970-01-01.
void civilDeDias(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
}

// The date as the calendar normalises it: year, month and day read loosely, months and days out
// of range carried over. Days since 1970.
int64_t diaDe(std::string_view d) {
  double p[3] = {0, 0, 0};
  size_t ini = 0;
  for (int i = 0; i < 3; ++i) {
    if (ini > d.size()) break;
    size_t fim = d.find('-', ini);
    double x = jsNumTexto(d.substr(ini, fim == std::string_view::npos ? std::string_view::npos : fim - ini));
    // A part that is no finite number counts as 0, as does a part that is absent.
    p[i] = std::isfinite(x) ? std::trunc(x) : 0;
    if (fim == std::string_view::npos) break;
    ini = fim + 1;
  }
  // out of any calendar worth reading: kept within what the arithmetic holds
  for (double& x : p) x = std::clamp(x, -1e7, 1e7);
  int64_t y = int64_t(p[0]), m = int64_t(p[1]) - 1;
  // The division rounds down for negative months too. "2025-13-05" has m = 12 and moves to January
  // 2026; "2025-00-10" has m = -1 and moves to December 2024.
  int64_t anos = m >= 0 ? m / 12 : -((11 - m) / 12);
  y += anos;
  m -= anos * 12;
  // The day is added to the first of the month, so day 0 is the last day of the month before:
  // "2025-03" gives 2025-02-28.
  return diasDeCivil(y, m + 1, 1) + int64_t(p[2]) - 1;
}

std::string textoDia(int64_t dias) {
  int64_t y, m, d;
  civilDeDias(dias, y, m, d);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

// A canonical weekday key: "0" to "6".
int diaDaChave(std::string_view k) { return k.size() == 1 && k[0] >= '0' && k[0] <= '6' ? k[0] - '0' : -1; }

const std::set<std::string_view> statusLivres = {"cancelado", "desm_pac", "desm_dent"};

// Whether a record may be of one of the dates, looked at without decoding it: most records of a
// large agenda belong to other days. A record whose texts carry escapes is always decoded.
bool talvezDeUmaData(std::string_view bruto, const std::set<std::string>& datas) {
  constexpr std::string_view chave = "\"date\"";
  auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // The key may also occur inside a nested object or as a value, so every occurrence is tried. A
  // false match costs only a decoding, because agVisaoDe checks the real member afterwards.
  for (size_t i = bruto.find(chave); i != std::string_view::npos; i = bruto.find(chave, i + 1)) {
    size_t j = i + chave.size();
    while (j < bruto.size() && branco(bruto[j])) ++j;
    if (j >= bruto.size() || bruto[j++] != ':') continue;
    while (j < bruto.size() && branco(bruto[j])) ++j;
    if (j >= bruto.size() || bruto[j++] != '"') continue;
    size_t fim = bruto.find('"', j);
    if (fim != std::string_view::npos && datas.contains(std::string(bruto.substr(j, fim - j)))) return true;
  }
  // With an escape, the key or the date may be spelt in a form the plain search misses, so the
  // record cannot be ruled out.
  return bruto.find('\\') != std::string_view::npos;
}
}  // namespace

// Empty lists, empty objects and the text "0" all count as true.
bool truthy(const Valor* v) {
  if (!v) return false;
  switch (v->tipo) {
    case Tipo::nulo:
    case Tipo::falso: return false;
    case Tipo::numero: {
      double x = numeroDe(*v);
      return x != 0 && !std::isnan(x);
    }
    case Tipo::texto: return !v->texto.empty();
    default: return true;
  }
}

double jsNumTexto(std::string_view bruto) {
  std::string_view t = aparar(bruto);
  if (t.empty()) return 0;
  if (t == "Infinity" || t == "+Infinity") return infinito;
  if (t == "-Infinity") return -infinito;
  // Prefixed numbers are read here without a sign: "0x1F" is 31, while "-0x10" falls through to
  // the decimal pattern and gives NaN.
  if (t.size() > 2 && t[0] == '0') {
    int base = 0;
    switch (t[1]) {
      case 'x': case 'X': base = 16; break;
      case 'o': case 'O': base = 8; break;
      case 'b': case 'B': base = 2; break;
    }
    if (base) {
      uint64_t n = 0;
      auto [fim, ec] = std::from_chars(t.data() + 2, t.data() + t.size(), n, base);
      // The digits must reach the end of the text, so "0x1G" is NaN and not 1.
      return ec == std::errc() && fim == t.data() + t.size() ? double(n) : naoNumero;
    }
  }
  // The pattern comes first because strtod alone would accept "inf" or "nan" and would read
  // "12abc" as 12.
  static const std::regex decimal(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)");
  std::string s(t);
  if (!std::regex_match(s, decimal)) return naoNumero;
  return std::strtod(s.c_str(), nullptr);
}

double jsNum(const Valor* v) {
  // A missing member is NaN but a null one is 0; callers that want a default must allow for both.
  if (!v) return naoNumero;
  switch (v->tipo) {
    case Tipo::nulo:
    case Tipo::falso: return 0;
    case Tipo::verdadeiro: return 1;
    case Tipo::numero: return numeroDe(*v);
    case Tipo::texto: return jsNumTexto(v->texto);
    case Tipo::lista:
      if (v->itens.empty()) return 0;
      // A list of one element counts as that element, so ["5"] gives 5.
      return v->itens.size() == 1 ? jsNum(&v->itens[0]) : naoNumero;
    default: return naoNumero;
  }
}

std::string jsTextoNum(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  // Catches negative zero too, which would otherwise be printed with its sign.
  if (x == 0) return "0";
  if (x == std::trunc(x) && std::fabs(x) < 1e21) return fmt::format("{:.0f}", x);
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double. 7.5
  // becomes "7.5e+00", whose exponent 0 then selects the plain form "7.5".
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string cientifica(buf, r.ptr);
  int expoente = std::atoi(cientifica.c_str() + cientifica.find('e') + 1);
  if (expoente < -4 || expoente >= 6) return cientifica;
  r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string jsTexto(const Valor* v) {
  if (!v) return "null";
  switch (v->tipo) {
    case Tipo::nulo: return "null";
    case Tipo::falso: return "false";
    case Tipo::verdadeiro: return "true";
    case Tipo::numero: return jsTextoNum(numeroDe(*v));
    case Tipo::texto: return v->texto;
    case Tipo::lista: {
      std::string r;
      for (size_t i = 0; i < v->itens.size(); ++i) {
        if (i) r += ',';
        // A null element leaves its place empty, so [1,null,2] gives "1,,2".
        if (v->itens[i].tipo != Tipo::nulo) r += jsTexto(&v->itens[i]);
      }
      return r;
    }
    default: return "[object Object]";
  }
}

// Missing and null are equal to each other here. Numbers compare by value, so 1 equals 1.0, but 1
// never equals "1". Two lists or two objects are never equal, not even one compared with itself.
bool estritoIgual(const Valor* a, const Valor* b) {
  bool nadaA = !a || a->tipo == Tipo::nulo, nadaB = !b || b->tipo == Tipo::nulo;
  if (nadaA || nadaB) return nadaA && nadaB;
  bool boolA = a->tipo == Tipo::falso || a->tipo == Tipo::verdadeiro;
  bool boolB = b->tipo == Tipo::falso || b->tipo == Tipo::verdadeiro;
  if (boolA || boolB) return boolA && boolB && a->tipo == b->tipo;
  if (a->tipo != b->tipo) return false;
  if (a->tipo == Tipo::numero) return numeroDe(*a) == numeroDe(*b);
  if (a->tipo == Tipo::texto) return a->texto == b->texto;
  return false;
}

// "08:30" gives 510, and a third part as in "08:30:15" is ignored. A missing or empty value is 0,
// while a text without a colon, such as "08", is NaN. An appointment with a NaN start collides
// with nothing.
double agToMin(const Valor* v) {
  std::string s = truthy(v) ? jsTexto(v) : "0:0";
  size_t dois = s.find(':');
  if (dois == std::string::npos) return naoNumero;
  size_t fim = s.find(':', dois + 1);
  std::string_view resto = std::string_view(s).substr(dois + 1, fim == std::string::npos ? std::string::npos : fim - dois - 1);
  return jsNumTexto(std::string_view(s).substr(0, dois)) * 60 + jsNumTexto(resto);
}

// 510 gives "08:30". The hours do not wrap at midnight, so 1440 gives "24:00".
std::string agFromMin(double x) {
  auto dois = [](double v) {
    std::string t = jsTextoNum(v);
    return t.size() < 2 ? std::string(2 - t.size(), '0') + t : t;
  };
  return dois(std::floor(x / 60)) + ":" + dois(std::fmod(x, 60));
}

int64_t agParse(std::string_view d) {
  int64_t y, m, dia;
  // Uses the same normalisation as agAddDias, so "2025-02-30" means 2 March in both.
  civilDeDias(diaDe(d), y, m, dia);
  std::tm t{};
  t.tm_year = int(y - 1900);
  t.tm_mon = int(m - 1);
  t.tm_mday = int(dia);
  t.tm_isdst = -1;  // a midnight that a daylight-saving start skips becomes its first existing minute
  return int64_t(tempoLocal(&t)) * 1000;
}

// With n = 0 it returns the date in normal form.
std::string agAddDias(std::string_view d, int n) { return textoDia(diaDe(d) + n); }

int agDiaSemana(std::string_view d) {
  int64_t z = diaDe(d);
  // Adding 11, which is 4 plus a full week, keeps the sum positive for dates before 1970: day -1
  // gives 10 % 7 = 3, a Wednesday.
  return int(((z % 7) + 11) % 7);  // 1970-01-01 was a Thursday
}

bool agCfg::bloqueado(std::string_view data) const {
  for (const auto& b : bloq)
    if (b.tipo == Tipo::texto && b.texto == data) return true;
  return false;
}

std::optional<agRel> agGaRel(const Valor* v) {
  if (!v || v->tipo != Tipo::texto) return std::nullopt;
  static const std::regex local(R"(^(\d{4}-\d{2}-\d{2})T(\d{2}):(\d{2})$)");
  static const std::regex semSegundos(R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2})(Z|z|[+-]\d{2}:\d{2})$)");
  std::smatch m;
  // A time without a zone is already local and is taken as written.
  if (std::regex_match(v->texto, m, local)) return agRel{m[1], std::stod(m[2]) * 60 + std::stod(m[3])};
  std::string t = v->texto;
  // RFC 3339 requires seconds, so ":00" goes in before the zone: "2025-03-07T09:30Z" becomes
  // "2025-03-07T09:30:00Z".
  if (std::regex_match(t, m, semSegundos)) t = m[1].str() + ":00" + m[2].str();
  auto instante = lerRFC3339(t);
  if (!instante) return std::nullopt;
  // The instant moves to this computer's local time, which may change the date as well as the
  // hour. Seconds are dropped.
  DataHora l = localDe(*instante);
  return agRel{fmt::format("{:04}-{:02}-{:02}", l.ano, l.mes, l.dia), double(l.hora * 60 + l.minuto)};
}

const Valor* agVisao::cfg(std::string_view id) const {
  auto it = config.find(std::string(id));
  return it == config.end() ? nullptr : &it->second;
}

const Valor* agVisao::profPor(const Valor* id) const {
  for (const auto& p : profs)
    if (estritoIgual(p.membro("id"), id)) return &p;
  return nullptr;
}

// An appointment whose professional is missing or no longer on the team belongs to the first one.
// front() relies on profs never being empty, and the result is null if that first entry has no id.
const Valor* agVisao::profDe(const Valor& appt) const {
  const Valor* p = appt.membro("prof");
  if (truthy(p) && profPor(p)) return p;
  return profs.front().membro("id");
}

agCfg agVisao::agConf(const Valor& a) const {
  agCfg c;
  const Valor* dias = a.membro("dias");
  // Without a table of days, Monday to Friday run from 08:00 to 12:00 and from 14:00 to 18:00. An
  // empty object is a table too and leaves every day closed.
  if (!truthy(dias)) {
    Valor manha(Tipo::lista), tarde(Tipo::lista);
    manha.itens = {Valor(Tipo::texto, "08:00"), Valor(Tipo::texto, "12:00")};
    tarde.itens = {Valor(Tipo::texto, "14:00"), Valor(Tipo::texto, "18:00")};
    for (int d = 1; d <= 5; ++d) c.dias[d] = {manha, tarde};
  } else if (dias->tipo == Tipo::objeto) {
    for (size_t i = 0; i < dias->chaves.size(); ++i)
      if (int d = diaDaChave(dias->chaves[i]); d >= 0 && dias->itens[i].tipo == Tipo::lista) c.dias[d] = dias->itens[i].itens;
  }
  const Valor* loc = a.membro("loc");
  // An agenda tied to a place keeps only the intervals whose third element names that place.
  // Intervals with no place go as well, and a place absent from the list of places leaves no
  // interval at all.
  if (truthy(loc)) {
    bool existe = false;
    if (const Valor* locais = cfg("locais"))
      if (const Valor* lista = locais->membro("lista"); lista && lista->tipo == Tipo::lista)
        for (const auto& l : lista->itens)
          if (l.tipo == Tipo::objeto && estritoIgual(l.membro("id"), loc)) existe = true;
    for (auto& ivs : c.dias)
      std::erase_if(ivs, [&](const Valor& iv) {
        return !existe || iv.tipo != Tipo::lista || iv.itens.size() < 3 || !estritoIgual(&iv.itens[2], loc);
      });
  }
  const Valor* antec = a.membro("antec");
  // Only a missing or null lead time becomes 2 hours; an explicit 0 stays 0 and allows bookings
  // from now on.
  c.antec = !antec || antec->tipo == Tipo::nulo ? 2 : jsNum(antec);
  double ate = jsNum(a.membro("ate"));
  // Zero, NaN and missing give 30 days, and larger values are capped: 90 becomes 60.
  c.ate = std::min(ate == 0 || std::isnan(ate) ? 30.0 : ate, 60.0);
  if (const Valor* b = a.membro("bloq"); b && b->tipo == Tipo::lista) c.bloq = b->itens;
  return c;
}

bool agVisao::noExpediente(const agCfg& c, std::string_view data, double inicio, double duracao) const {
  if (c.bloqueado(data)) return false;
  for (const auto& iv : c.dias[agDiaSemana(data)]) {
    if (iv.tipo != Tipo::lista) continue;
    double de = agToMin(item(iv, 0)), ate = agToMin(item(iv, 1));
    // The whole visit must fit in one interval: 60 minutes from 11:30 end at 750, past a 12:00
    // close at 720, and do not run on into the afternoon.
    if (inicio >= de && ate >= inicio + duracao) return true;
  }
  return false;
}

bool agVisao::choca(const Valor* prof, const agAppt& a) const {
  // With a single professional, or none named, each appointment that is not freed takes up the
  // time.
  if (profs.size() <= 1 || !prof || prof->tipo == Tipo::nulo) return true;
  if (ehTexto(prof, "*") || a.bloqueioTodos) return true;
  return estritoIgual(profDe(a.v), prof);
}

bool agVisao::agOcupado(const Valor* prof, std::string_view data, std::optional<const Valor*> excluido,
                        double inicio, double fim) const {
  auto colide = [&](std::string_view dia, double x) {
    auto it = appts.find(std::string(dia));
    if (it == appts.end()) return false;
    for (const auto& a : it->second) {
      const Valor* id = a.v.membro("id");
      // An exclusion holding a null pointer passes over the records whose id is missing or null,
      // unlike no exclusion, which passes over only those missing it.
      if (excluido ? estritoIgual(id, *excluido) : !id) continue;
      if (a.livre || !choca(prof, a)) continue;
      double a0 = a.inicio + x;
      // Touching is no collision: a visit ending at 600 leaves 600 free for the next.
      if (inicio < a0 + a.duracao && fim > a0) return true;
    }
    return false;
  };
  // The day before is shifted by -1440 to catch visits that run past midnight. One at 23:30 for 60
  // minutes spans -30 to 30 and blocks 00:00.
  return colide(data, 0) || colide(agAddDias(data, -1), -1440) || gaOcupChoca(data, prof, inicio, fim);
}

// Gives the busy record of one named professional, or null when there is none to apply: the link
// must have "comp" set and the record must hold a list of intervals.
const Valor* agVisao::gaOcupProf(const Valor* prof) const {
  if (!prof || prof->tipo != Tipo::texto || prof->texto.empty() || prof->texto == "todos" || prof->texto == "*")
    return nullptr;
  auto porProf = [&](const char* rec) -> const Valor* {
    const Valor* r = cfg(rec);
    const Valor* pp = r ? r->membro("porProf") : nullptr;
    const Valor* e = pp && pp->tipo == Tipo::objeto ? pp->membro(prof->texto) : nullptr;
    return e && e->tipo == Tipo::objeto ? e : nullptr;
  };
  const Valor* liga = porProf("gagenda");
  if (!liga || !truthy(liga->membro("comp"))) return nullptr;
  const Valor* ocup = porProf("gagendaOcupado");
  if (!ocup || !ocup->membro("ivs") || ocup->membro("ivs")->tipo != Tipo::lista) return nullptr;
  const Valor *g = ocup->membro("g"), *gconta = liga->membro("gconta");
  // When both records name an account and the two differ, the busy times came from another account
  // and are ignored.
  if (truthy(g) && truthy(gconta) && !estritoIgual(g, gconta)) return nullptr;
  return ocup;
}

std::vector<agIv> agVisao::gaOcupDe(const Valor* prof, std::string_view data) const {
  std::vector<agIv> r;
  const Valor* o = gaOcupProf(prof);
  if (!o) return r;
  auto chave = std::make_pair(prof->texto, std::string(data));
  // This store is never emptied, so config must not change once a busy time has been asked for.
  if (auto it = ocupados_.find(chave); it != ocupados_.end()) return it->second;
  for (const auto& par : o->membro("ivs")->itens) {
    if (par.tipo != Tipo::lista) continue;
    auto s = agGaRel(item(par, 0)), e = agGaRel(item(par, 1));
    if (!s || !e || !(e->d > s->d || (e->d == s->d && e->m > s->m))) continue;
    if (s->d > data || e->d < data) continue;
    // Cuts the period to the date asked for. From 22:00 to 02:00 the next day gives 1320 to 1440
    // on the first date and 0 to 120 on the second; an end at exactly 00:00 leaves nothing on the
    // second.
    agIv iv{s->d < data ? 0 : s->m, e->d > data ? 1440 : e->m};
    if (iv.s < iv.e) r.push_back(iv);
  }
  ocupados_.emplace(std::move(chave), r);
  return r;
}

bool agVisao::gaOcupChoca(std::string_view data, const Valor* prof, double inicio, double fim) const {
  const Valor* pid = nullptr;
  if (ehTexto(prof, "*")) return false;
  if (truthy(prof))
    pid = prof;
  else if (profs.size() == 1)
    pid = profs.front().membro("id");
  if (!pid) return false;
  // A candidate that passes midnight is also tested on the following dates, up to three in all.
  // From 1410 to 1470, the second date sees -30 to 30.
  for (int k = 0; fim > 1440.0 * k && k < 3; ++k)
    for (const auto& iv : gaOcupDe(pid, agAddDias(data, k)))
      if (iv.s < fim - 1440.0 * k && iv.e > inicio - 1440.0 * k) return true;
  return false;
}

// A professional without the link is never stale. With it, a missing busy record or an unreadable
// time counts as stale, and so does an age of 75 minutes or more.
bool agVisao::googleVelho(const Valor* prof, int64_t agoraMs) const {
  std::string chave = prof && prof->tipo == Tipo::texto ? prof->texto : "";
  const Valor* r = cfg("gagenda");
  const Valor* pp = r ? r->membro("porProf") : nullptr;
  const Valor* liga = pp && pp->tipo == Tipo::objeto ? pp->membro(chave) : nullptr;
  if (!liga || liga->tipo != Tipo::objeto || !truthy(liga->membro("comp"))) return false;
  const Valor* o = gaOcupProf(prof);
  if (!o) return true;
  const Valor* em = o->membro("em");
  auto quando = em && em->tipo == Tipo::texto ? lerRFC3339(em->texto) : std::nullopt;
  if (!quando) return true;
  auto emMs = std::chrono::duration_cast<std::chrono::milliseconds>(quando->time_since_epoch()).count();
  return agoraMs - emMs >= 4500000;
}

std::vector<std::string> agVisao::livres(const Valor* prof, const agCfg& c, std::string_view primeiro,
                                         std::string_view ultimo, double passo, int64_t agoraMs) const {
  std::vector<std::string> r;
  // The negated test also refuses a NaN step. With stale Google data no time is offered, since
  // some could already be taken.
  if (!(passo > 0) || googleVelho(prof, agoraMs)) return r;
  // Both ends are included, and the text comparison needs them as YYYY-MM-DD. The horizon in c.ate
  // is not applied here; the caller sets it through ultimo.
  for (std::string data(primeiro); data <= ultimo;) {
    if (!c.bloqueado(data)) {
      int64_t meiaNoite = agParse(data);
      for (const auto& iv : c.dias[agDiaSemana(data)]) {
        if (iv.tipo != Tipo::lista) continue;
        double ate = agToMin(item(iv, 1));
        // Candidates step from the start of the interval: 08:00 to 12:00 with a step of 60 gives
        // 08:00, 09:00, 10:00 and 11:00. The step is also the length tested for collisions.
        for (double o = agToMin(item(iv, 0)); o + passo <= ate; o += passo) {
          // Compares in milliseconds: with a lead of 2 hours at 09:15, the 11:00 start is skipped
          // and 12:00 is the first that may stay.
          if (double(meiaNoite) + o * 60000 < double(agoraMs) + c.antec * 3600000) continue;
          if (agOcupado(prof, data, std::nullopt, o, o + passo)) continue;
          r.push_back(data + "T" + agFromMin(o));
        }
      }
    }
    std::string proxima = agAddDias(data, 1);
    if (proxima <= data) break;  // a date text that does not move on ends the walk
    data = std::move(proxima);
  }
  return r;
}

agVisao agVisaoDe(const std::map<std::string, std::map<std::string, std::string>>& colecoes,
                  const std::optional<std::set<std::string>>& datas) {
  agVisao v;
  if (auto c = colecoes.find("config"); c != colecoes.end())
    for (const auto& [id, bruto] : c->second)
      if (auto x = jsonExato::decodificar(bruto)) v.config.emplace(id, std::move(*x));
  // No set of dates means all appointments; an empty set means none, and the collection is not
  // even walked.
  if (auto a = colecoes.find("appts"); a != colecoes.end() && !(datas && datas->empty())) {
    for (const auto& [id, bruto] : a->second) {
      if (datas && !talvezDeUmaData(bruto, *datas)) continue;
      auto x = jsonExato::decodificar(bruto);
      if (!x || x->tipo != Tipo::objeto) continue;
      const Valor* data = x->membro("date");
      if (!data || data->tipo != Tipo::texto || (datas && !datas->contains(data->texto))) continue;
      // A copy is needed because data points into x, which is moved away before the text is used
      // as the key.
      std::string dia = data->texto;
      agAppt ap;
      ap.chave = id;
      ap.inicio = agToMin(x->membro("time"));
      double dur = jsNum(x->membro("dur"));
      ap.duracao = dur == 0 || std::isnan(dur) ? 60 : dur;
      const Valor* st = x->membro("status");
      ap.livre = st && st->tipo == Tipo::texto && statusLivres.contains(st->texto);
      ap.bloqueioTodos = ehTexto(x->membro("tipo"), "bloqueio") && ehTexto(x->membro("prof"), "*");
      ap.v = std::move(*x);
      v.appts[dia].push_back(std::move(ap));
    }
  }
  // A team entry that is not an object stays as an empty one, so the team size that choca and
  // gaOcupChoca look at does not change.
  if (const Valor* equipe = v.cfg("equipe"))
    if (const Valor* lista = equipe->membro("lista"); lista && lista->tipo == Tipo::lista)
      for (const auto& p : lista->itens) v.profs.push_back(p.tipo == Tipo::objeto ? p : Valor(Tipo::objeto));
  // Without a team, one professional with the id "pr1" is made from the profile, which keeps profs
  // from ever being empty.
  if (v.profs.empty()) {
    const Valor* perfil = v.cfg("perfil");
    const Valor* nome = perfil ? perfil->membro("nome") : nullptr;
    Valor p(Tipo::objeto);
    p.definir("id", Valor(Tipo::texto, "pr1"));
    p.definir("nome", Valor(Tipo::texto, truthy(nome) ? jsTexto(nome) : ""));
    v.profs.push_back(std::move(p));
  }
  return v;
}
