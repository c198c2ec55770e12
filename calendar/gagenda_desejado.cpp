/*
 * Copies the agenda fields out of the loaded collections and works out from that copy which events
 * one professional's calendar must hold. gaFotografar takes the data lock, loads and calls
 * gaFotoDe, whose copy shares nothing with the collections, so gaDesejado can filter, pick the
 * owner and write titles and times with no lock held. Appointments are read by a streaming reader,
 * while the few configuration records are built as JSON. Local dates and hours become RFC 3339
 * through a cache of days, which spares most time zone lookups. gaEvento turns a resulting item
 * into the body that is sent.
 */
#include "calendar/gagenda_desejado.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/hora_local.hpp"
#include "base/json.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "calendar/gagenda.hpp"

namespace {
// Reads one record without building it: the top-level keys are matched to the fields without regard
// to case (an exact match wins), "dur" is kept as JSON text, and a text field holding a value of
// another JSON type fails the whole record.
class Leitor : public nlohmann::json_sax<json> {
 public:
  gaAppt a;
  bool ruim = false;

  // A null leaves a text field as it was, but "dur" becomes the text "null", which gaDur reads as
  // 60.
  bool null() override { return valor("null", false, true); }
  bool boolean(bool v) override { return valor(v ? "true" : "false", false, false); }
  bool number_integer(number_integer_t v) override { return valor(std::to_string(v), false, false); }
  bool number_unsigned(number_unsigned_t v) override { return valor(std::to_string(v), false, false); }
  bool number_float(number_float_t, const string_t& s) override { return valor(s, false, false); }
  bool string(string_t& v) override { return valor(v, true, false); }
  bool binary(binary_t&) override { return valor("", false, false); }
  bool start_object(std::size_t) override { return abrir(true); }
  bool end_object() override { return fechar(); }
  bool start_array(std::size_t) override { return abrir(false); }
  bool end_array() override { return fechar(); }
  // Picks the field that the next value belongs to; campo stays -1 for a key to be ignored. With
  // "Date", "date" and "DATE" in that order, the exact "date" replaces the first value and "DATE"
  // is skipped, because the bit in exatos is already set.
  bool key(string_t& k) override {
    if (nivel != 1) return true;
    campo = -1;
    for (int i = 0; i < int(std::size(nomes)); ++i) {
      if (k.size() != nomes[i].size() || !iguaisSemCaixa(k, nomes[i])) continue;
      const bool exato = k == nomes[i];
      if (!exato && (exatos >> i & 1)) break;
      if (exato) exatos |= 1u << i;
      campo = i;
      break;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    ruim = true;
    return false;
  }

 private:
  static constexpr std::string_view nomes[] = {"date", "time", "status", "tipo", "prof",
                                               "pid",  "proc", "titulo", "dur"};
  int nivel = 0, campo = -1;
  unsigned exatos = 0;
  bool aninhado = false;  // an object or array as the value of a field

  // The order must match nomes, since both are indexed by campo; index 8 is "dur", which abrir and
  // valor treat apart.
  std::string* destino(int i) {
    std::string* d[] = {&a.Date, &a.Time, &a.Status, &a.Tipo, &a.Prof, &a.Pid, &a.Proc, &a.Titulo, &a.Dur};
    return d[i];
  }
  // The outermost object takes nivel from 0 to 1, the only depth at which keys and values count.
  // Anything opened deeper is walked through and ignored, except that it fails the record when it
  // is the value of a text field.
  bool abrir(bool objeto) {
    if (nivel == 0) {
      ++nivel;
      return objeto || falhar();
    }
    if (nivel == 1 && campo >= 0) {
      if (campo != 8) return falhar();
      a.Dur = "{}";  // no number
      campo = -1;
    }
    ++nivel;
    return true;
  }
  bool fechar() {
    --nivel;
    return true;
  }
  bool falhar() {
    ruim = true;
    return false;
  }
  bool valor(const std::string& texto, bool eTexto, bool nulo) {
    if (nivel == 0) return falhar();  // the record is not an object
    if (nivel != 1 || campo < 0) return true;
    // The field is used up here, so one key can never fill two values.
    int i = std::exchange(campo, -1);
    if (i == 8) {
      a.Dur = eTexto ? "\"" + texto + "\"" : texto;
      return true;
    }
    if (nulo) return true;
    if (!eTexto) return falhar();
    *destino(i) = texto;
    return true;
  }
};

// No value for malformed JSON, for a record that is no object and for a wrongly typed text field;
// nothing half read gets out.
std::optional<gaAppt> decodificar(const std::string& texto) {
  Leitor l;
  if (!json::sax_parse(texto, &l) || l.ruim) return std::nullopt;
  return std::move(l.a);
}

// A missing collection, a missing id, unreadable JSON and a non-object all give no value, so
// callers treat them alike as an absent record.
std::optional<json> registro(const std::map<std::string, Colecao>& dados, const char* k, const char* id) {
  auto c = dados.find(k);
  if (c == dados.end()) return std::nullopt;
  auto r = c->second.find(id);
  if (r == c->second.end()) return std::nullopt;
  auto v = jsonDecodificar(r->second);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

// Zero padding makes text order equal date order, which the window test in gaDesejado relies on.
std::string diaDe(const std::tm& tm) {
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

std::string gaDiaLocal(relogio::Instante t, int dias) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  // The day may leave the month's range here: 31 January plus 1 is day 32, which tempoLocal must
  // carry over to 1 February.
  tm.tm_mday += dias;
  tm.tm_hour = 12;  // far from any daylight-saving edge
  tm.tm_isdst = -1;
  std::time_t m = tempoLocal(&tm);
  localtime_r(&m, &tm);
  return diaDe(tm);
}

namespace {
bool digitos(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// "YYYY-MM-DD" and "H:MM"/"HH:MM" as local time.
std::optional<std::time_t> inicio(const std::string& data, std::string hora) {
  if (hora.size() == 4) hora = "0" + hora;
  if (data.size() != 10 || data[4] != '-' || data[7] != '-') return std::nullopt;
  if (hora.size() != 5 || hora[2] != ':') return std::nullopt;
  std::string_view d = data, h = hora;
  // Checked before the conversions below, so std::stoi never meets text it would throw on.
  if (!digitos(d.substr(0, 4)) || !digitos(d.substr(5, 2)) || !digitos(d.substr(8, 2)) || !digitos(h.substr(0, 2)) ||
      !digitos(h.substr(3, 2)))
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = std::stoi(data.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(data.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(data.substr(8, 2));
  tm.tm_hour = std::stoi(hora.substr(0, 2));
  tm.tm_min = std::stoi(hora.substr(3, 2));
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59)
    return std::nullopt;
  // tempoLocal rewrites tm, so the month asked for is kept to notice a date that rolled over.
  int mes = tm.tm_mon;
  tm.tm_isdst = -1;
  std::time_t t = tempoLocal(&tm);
  if (t == -1 || tm.tm_mon != mes) return std::nullopt;  // 31 of a 30-day month
  return t;
}

// RFC 3339 with seconds and the local numeric offset; "Z" for a zero offset.
std::string quando(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[48];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = deslocamentoLocal(t, tm);
  // The sign is written apart and the rest taken from the absolute value: -12600 seconds gives
  // "-03:30", where dividing the negative number would put a sign in both parts.
  if (off == 0) return std::string(b) + "Z";
  return fmt::format("{}{}{:02}:{:02}", b, off < 0 ? '-' : '+', std::labs(off) / 3600, std::labs(off) % 3600 / 60);
}

// One local day: its midnight and, when the offset holds all day, that offset as written; the
// times of such a day are written without asking the time zone again.
struct Dia {
  bool valido = false, fixo = false;
  std::time_t meiaNoite = 0;
  std::string fuso;
};

Dia lerDia(const std::string& data) {
  Dia d;
  auto t = inicio(data, "00:00");
  if (!t) return d;
  d.valido = true;
  d.meiaNoite = *t;
  std::tm ini{}, fim{};
  // The last second of a 24-hour day. On a 23-hour day it falls at 00:59:59 of the next date; on a
  // 25-hour day it stays on the date but with another offset.
  std::time_t ultimo = *t + 86399;
  localtime_r(&*t, &ini);
  localtime_r(&ultimo, &fim);
  // Such days fail one of these tests, as does a day whose clocks skip midnight, and escrever then
  // asks the time zone for each time.
  d.fixo = ini.tm_hour == 0 && ini.tm_min == 0 && deslocamentoLocal(ultimo, fim) == deslocamentoLocal(*t, ini) && fim.tm_mday == ini.tm_mday;
  // Date, "T" and time take 19 characters, so what follows is the offset: "-03:00" or "Z".
  d.fuso = quando(*t).substr(19);
  return d;
}

// "H:MM" or "HH:MM" as minutes of the day.
std::optional<int> minutos(std::string hora) {
  if (hora.size() == 4) hora = "0" + hora;
  if (hora.size() != 5 || hora[2] != ':' || !digitos(std::string_view(hora).substr(0, 2)) ||
      !digitos(std::string_view(hora).substr(3, 2)))
    return std::nullopt;
  int h = (hora[0] - '0') * 10 + hora[1] - '0', m = (hora[3] - '0') * 10 + hora[4] - '0';
  if (h > 23 || m > 59) return std::nullopt;
  return h * 60 + m;
}

// The time dur minutes after the wall time min of the day, in RFC 3339.
std::string escrever(const std::string& data, const Dia& d, int min, long long dur) {
  const long long total = min + dur;
  if (d.fixo && total < 24 * 60) return fmt::format("{}T{:02}:{:02}:00{}", data, total / 60, total % 60, d.fuso);
  // The end falls on a later date, perhaps with another offset: 23:30 plus 60 is minute 1470, or
  // 00:30 of the next day. Counting from midnight lets the time zone settle both.
  if (d.fixo) return quando(d.meiaNoite + std::time_t(total) * 60);
  // a day the clocks change: the start is read as the wall time it says
  auto t = inicio(data, fmt::format("{:02}:{:02}", min / 60, min % 60));
  // The duration is added as elapsed time, so an appointment across a clock change keeps its
  // length while its end shows the shifted wall time.
  return t ? quando(*t + std::time_t(dur) * 60) : "";
}

// Part of each title gaTexto makes, and so of gaItem.h: changing it makes all events sent before
// compare as different.
const std::string sufixo = " (Tavik)";
}  // namespace

// An appointment that cannot be decoded is left out without an error, and gaDesejado then wants no
// event for it.
gaFoto gaFotoDe(const std::map<std::string, Colecao>& dados, bool comNomes) {
  gaFoto f;
  if (auto c = dados.find("appts"); c != dados.end())
    for (const auto& [id, texto] : c->second)
      if (auto a = decodificar(texto)) f.appts.emplace(id, std::move(*a));
  if (auto e = registro(dados, "config", "equipe"))
    if (auto l = e->find("lista"); l != e->end() && l->is_array())
      for (const auto& x : *l) {
        std::string id;
        if (x.is_object()) membroTolerante(x, "id", id);
        // List order is kept because gaDesejado gives appointments of unknown professionals to the
        // first id.
        if (!id.empty()) f.equipe.push_back(id);
      }
  if (auto g = registro(dados, "config", "gagenda"))
    if (auto p = g->find("porProf"); p != g->end() && p->is_object())
      for (const auto& [prof, e] : p->items()) {
        std::string comp;
        if (e.is_object()) membroTolerante(e, "comp", comp);
        // Stored even when empty, so an entry without "comp" can be told from a professional with
        // no entry.
        f.comps[prof] = comp;
      }
  if (comNomes)
    if (auto c = dados.find("patients"); c != dados.end())
      for (const auto& [id, texto] : c->second) {
        auto v = jsonDecodificar(texto);
        std::string nome;
        if (v && v->is_object() && membro(*v, "nome", nome)) f.nomes[id] = nome;
      }
  return f;
}

Resultado<gaFoto> gaFotografar(bool comNomes) {
  auto b = bancoAberto();
  // Held through both the load and the copy, so that the collections cannot change between them.
  std::lock_guard g(b->trava);
  if (auto r = bancoCarregar(*b); !r) return std::unexpected(r.error());
  return gaFotoDe(b->colecoes, comNomes);
}

// Quotes and spaces around the number are dropped first, so the JSON texts 45 and "45" both give
// 45, and 90.7 gives 90.
long long gaDur(const std::string& dur) {
  std::string_view s = dur;
  while (!s.empty() && (s.front() == '"' || s.front() == ' ')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == ' ')) s.remove_suffix(1);
  double v = 0;
  auto [fim, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number: "45min", "{}" and "null" give 60. Writing the test as !(v >
  // 0) also catches NaN, which v <= 0 would let through.
  if (s.empty() || ec != std::errc() || fim != s.data() + s.size() || !(v > 0)) return 60;
  // ten years at most: a larger number is a typing slip, and it must not overflow the end time
  constexpr double teto = 10.0 * 366 * 24 * 60;
  return (long long)std::trunc(std::min(v, teto));
}

std::string gaPrimeiroNome(const std::string& nome) {
  std::string n = aparado(nome);
  return n.substr(0, n.find(' '));
}

// detalhe decides how much a calendar reveals: "nome" shows first name and procedure ("Ana ·
// Limpeza"), "proc" the procedure alone, and an unknown value falls through to the least,
// "Consulta". A block shows its own title just under "nome".
std::string gaTexto(const std::string& detalhe, const std::string& nome, const gaAppt& appt) {
  if (appt.Tipo == "bloqueio") {
    std::string t = aparado(appt.Titulo);
    return (detalhe == "nome" && !t.empty() ? t : "Ocupado") + sufixo;
  }
  std::string proc = aparado(appt.Proc);
  if (detalhe == "nome") {
    std::string p = gaPrimeiroNome(nome);
    std::string t = p.empty() ? proc : proc.empty() ? p : p + " · " + proc;
    return (t.empty() ? "Consulta" : t) + sufixo;
  }
  if (detalhe == "proc") return (proc.empty() ? "Consulta" : proc) + sufixo;
  return "Consulta" + sufixo;
}

// The same three inputs give the same id, so writing an appointment again reaches the event
// already there instead of adding a second one.
std::string gaIDEvento(const std::string& contaID, const std::string& prof, const std::string& appt) {
  unsigned char d[32];
  gaSHA256(contaID + "|" + prof + "|" + appt, d);
  static constexpr char alfabeto[] = "0123456789abcdefghijklmnopqrstuv";
  std::string id = "k";
  unsigned bits = 0, acum = 0;
  for (int i = 0; i < 16; ++i) {
    // Old bits pushed out at the top do no harm: at most 4 are pending before a byte comes in, so
    // at most 12 matter.
    acum = (acum << 8) | d[i];
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      id += alfabeto[(acum >> bits) & 31];
    }
  }
  // 128 bits make 25 characters and leave 3 bits, padded with two zeros for the 26th; with the "k"
  // the id has 27 characters.
  if (bits > 0) id += alfabeto[(acum << (5 - bits)) & 31];
  return id;
}

json gaEvento(const gaItem& it) {
  json ev;
  // member by member: an initializer list would copy every nested value once more
  ev["summary"] = it.titulo;
  // Google keeps the id of a deleted event, and a PATCH with this status brings that event back.
  ev["status"] = "confirmed";
  ev["transparency"] = "opaque";
  ev["start"]["dateTime"] = it.ini;
  ev["end"]["dateTime"] = it.fim;
  ev["reminders"]["useDefault"] = false;
  json& priv = ev["extendedProperties"]["private"];
  // gaListarEventos asks Google for this mark and keys its result by kAppt; an event without
  // either would not be found again.
  priv["tavik"] = "1";
  priv["kAppt"] = it.appt;
  return ev;
}

std::map<std::string, gaItem> gaDesejado(const gaFoto& foto, const std::string& contaID, const std::string& prof,
                                         const std::string& detalhe, relogio::Instante momento) {
  std::map<std::string, gaItem> r;
  // Both ends are included, from yesterday to 365 days ahead.
  const std::string de = gaDiaLocal(momento, -1), ate = gaDiaLocal(momento, gaJanelaDias);
  static const std::string vazio;
  std::map<std::string, Dia> dias;
  for (const auto& [id, a] : foto.appts) {
    if (a.Date < de || a.Date > ate) continue;
    if (a.Status == "cancelado" || a.Status == "desm_pac" || a.Status == "desm_dent") continue;
    const bool bloqueio = a.Tipo == "bloqueio";
    if (a.Status == "faltou" && !bloqueio) continue;
    // "*" puts a block on all calendars; an ordinary appointment with "*" belongs to none.
    if (a.Prof == "*") {
      if (!bloqueio) continue;
    } else {
      const std::string* dono = &a.Prof;
      // Each appointment gets one owner. With no staff list that is "pr1", and an id missing from
      // the list falls to its first member, so the appointment still shows in one calendar.
      if (foto.equipe.empty()) {
        static const std::string primeiro = "pr1";
        dono = &primeiro;
      } else if (std::find(foto.equipe.begin(), foto.equipe.end(), a.Prof) == foto.equipe.end()) {
        dono = &foto.equipe.front();
      }
      if (*dono != prof) continue;
    }
    auto min = minutos(a.Time);
    if (!min) continue;
    auto d = dias.find(a.Date);
    // Days that cannot be read are cached too, so each date is worked out once per call.
    if (d == dias.end()) d = dias.emplace(a.Date, lerDia(a.Date)).first;
    if (!d->second.valido) continue;
    auto n = foto.nomes.find(a.Pid);
    std::string titulo = gaTexto(detalhe, n == foto.nomes.end() ? vazio : n->second, a);
    std::string ini = escrever(a.Date, d->second, *min, 0), fim = escrever(a.Date, d->second, *min, gaDur(a.Dur));
    if (ini.empty() || fim.empty()) continue;
    gaItem it;
    it.appt = id;
    it.data = a.Date;
    // Taken before the moves below, which empty these texts.
    it.h = gaResumo(titulo + "|" + ini + "|" + fim);
    it.titulo = std::move(titulo);
    it.ini = std::move(ini);
    it.fim = std::move(fim);
    r.emplace_hint(r.end(), id, std::move(it));  // foto.appts is in id order
  }
  return r;
}
