#include "calendar/gagenda_desejado.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/texto.hpp"
#include "calendar/gagenda.hpp"

namespace {
// Reads one record; nothing when a text field holds a value of another JSON type.
std::optional<gaAppt> decodificar(const std::string& texto) {
  auto v = jsonDecodificar(texto);
  if (!v || !v->is_object()) return std::nullopt;
  gaAppt a;
  for (auto [k, d] : {std::pair{"date", &a.Date}, {"time", &a.Time}, {"status", &a.Status}, {"tipo", &a.Tipo},
                      {"prof", &a.Prof}, {"pid", &a.Pid}, {"proc", &a.Proc}, {"titulo", &a.Titulo}})
    if (!membroSemCaixa(*v, k, *d)) return std::nullopt;
  if (const json* d = membroSemCaixa(*v, "dur")) a.Dur = d->dump();
  return a;
}

std::optional<json> registro(const std::map<std::string, Colecao>& dados, const char* k, const char* id) {
  auto c = dados.find(k);
  if (c == dados.end()) return std::nullopt;
  auto r = c->second.find(id);
  if (r == c->second.end()) return std::nullopt;
  auto v = jsonDecodificar(r->second);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

std::string diaDe(const std::tm& tm) {
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

std::string gaDiaLocal(relogio::Instante t, int dias) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  tm.tm_mday += dias;
  tm.tm_hour = 12;  // far from any daylight-saving edge
  tm.tm_isdst = -1;
  std::time_t m = std::mktime(&tm);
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
  int mes = tm.tm_mon;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == -1 || tm.tm_mon != mes) return std::nullopt;  // 31 of a 30-day month
  return t;
}

// RFC 3339 with seconds and the local numeric offset; "Z" for a zero offset.
std::string quando(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[48];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(b) + "Z";
  return fmt::format("{}{}{:02}:{:02}", b, off < 0 ? '-' : '+', std::labs(off) / 3600, std::labs(off) % 3600 / 60);
}

const std::string sufixo = " (Tavik)";
}  // namespace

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
        if (!id.empty()) f.equipe.push_back(id);
      }
  if (auto g = registro(dados, "config", "gagenda"))
    if (auto p = g->find("porProf"); p != g->end() && p->is_object())
      for (const auto& [prof, e] : p->items()) {
        std::string comp;
        if (e.is_object()) membroTolerante(e, "comp", comp);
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
  std::lock_guard g(b->trava);
  if (auto r = bancoCarregar(*b); !r) return std::unexpected(r.error());
  return gaFotoDe(b->colecoes, comNomes);
}

long long gaDur(const std::string& dur) {
  std::string_view s = dur;
  while (!s.empty() && (s.front() == '"' || s.front() == ' ')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == ' ')) s.remove_suffix(1);
  double v = 0;
  auto [fim, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || fim != s.data() + s.size() || !(v > 0)) return 60;
  // ten years at most: a larger number is a typing slip, and it must not overflow the end time
  constexpr double teto = 10.0 * 366 * 24 * 60;
  return (long long)std::trunc(std::min(v, teto));
}

std::string gaPrimeiroNome(const std::string& nome) {
  std::string n = aparado(nome);
  return n.substr(0, n.find(' '));
}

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

std::string gaIDEvento(const std::string& contaID, const std::string& prof, const std::string& appt) {
  std::string texto = contaID + "|" + prof + "|" + appt;
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(texto.data(), texto.size(), d, &n, EVP_sha256(), nullptr);
  static constexpr char alfabeto[] = "0123456789abcdefghijklmnopqrstuv";
  std::string id = "k";
  unsigned bits = 0, acum = 0;
  for (int i = 0; i < 16; ++i) {
    acum = (acum << 8) | d[i];
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      id += alfabeto[(acum >> bits) & 31];
    }
  }
  if (bits > 0) id += alfabeto[(acum << (5 - bits)) & 31];
  return id;
}

std::map<std::string, gaItem> gaDesejado(const gaFoto& foto, const std::string& contaID, const std::string& prof,
                                         const std::string& detalhe, relogio::Instante momento) {
  std::map<std::string, gaItem> r;
  const std::string de = gaDiaLocal(momento, -1), ate = gaDiaLocal(momento, gaJanelaDias);
  static const std::string vazio;
  for (const auto& [id, a] : foto.appts) {
    if (a.Date < de || a.Date > ate) continue;
    if (a.Status == "cancelado" || a.Status == "desm_pac" || a.Status == "desm_dent") continue;
    const bool bloqueio = a.Tipo == "bloqueio";
    if (a.Status == "faltou" && !bloqueio) continue;
    if (a.Prof == "*") {
      if (!bloqueio) continue;
    } else {
      const std::string* dono = &a.Prof;
      if (foto.equipe.empty()) {
        static const std::string primeiro = "pr1";
        dono = &primeiro;
      } else if (std::find(foto.equipe.begin(), foto.equipe.end(), a.Prof) == foto.equipe.end()) {
        dono = &foto.equipe.front();
      }
      if (*dono != prof) continue;
    }
    auto t = inicio(a.Date, a.Time);
    if (!t) continue;
    auto n = foto.nomes.find(a.Pid);
    std::string titulo = gaTexto(detalhe, n == foto.nomes.end() ? vazio : n->second, a);
    std::string ini = quando(*t), fim = quando(*t + gaDur(a.Dur) * 60);
    gaItem it;
    it.appt = id;
    it.id = gaIDEvento(contaID, prof, id);
    it.data = a.Date;
    it.h = gaResumo(titulo + "|" + ini + "|" + fim);
    it.ev = {{"summary", std::move(titulo)},
             {"status", "confirmed"},
             {"transparency", "opaque"},
             {"start", {{"dateTime", std::move(ini)}}},
             {"end", {{"dateTime", std::move(fim)}}},
             {"reminders", {{"useDefault", false}}},
             {"extendedProperties", {{"private", {{"tavik", "1"}, {"kAppt", id}}}}}};
    r.emplace(id, std::move(it));
  }
  return r;
}
