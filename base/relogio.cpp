/*
 * Supplies the time, from the system or from a function set in its place, and converts instants to
 * and from local fields and RFC 3339 text; durations are parsed here too. The replacement function
 * and its counter share one mutex. definir changes both and wakes the waiters, which compare the
 * counter with the one stored in their Prazo. A Prazo is taken first and then given to esperar, so
 * a clock set in between is still noticed.
 */
#include "base/relogio.hpp"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>

#include "base/config.hpp"

namespace relogio {
namespace {
std::mutex trava;
std::function<Instante()> fixo;
// each setting of the clock wakes the waits, which look at the new clock
std::condition_variable_any mudou;
// Counts the calls of definir, so that a waiter can tell a new setting from a spurious wake;
// guarded by trava.
unsigned long long geracao = 0;
}  // namespace

Instante agoraSistema() {
  {
    std::lock_guard g(trava);
    // fixo runs with trava held, so it must not call back into this clock: the mutex is not
    // recursive.
    if (fixo) return fixo();
  }
  return std::chrono::system_clock::now();
}

void definir(std::function<Instante()> f) {
  {
    std::lock_guard g(trava);
    fixo = std::move(f);
    ++geracao;
  }
  mudou.notify_all();
}

Prazo prazo(std::chrono::nanoseconds d) {
  std::lock_guard g(trava);
  Instante agora = fixo ? fixo() : std::chrono::system_clock::now();
  // Both ends and the counter are read under one lock, so they belong to the same setting of the
  // clock.
  return {agora + d, std::chrono::steady_clock::now() + d, geracao};
}

bool esperar(const Prazo& p, std::stop_token st) { return esperar(p, st, {}); }

bool esperar(const Prazo& p, std::stop_token st, const std::function<bool()>& acordado) {
  std::unique_lock g(trava);
  auto visto = p.geracao;
  auto mudouDesde = [&] { return geracao != visto; };
  auto pronto = [&] { return mudouDesde() || (acordado && acordado()); };
  for (;;) {
    if (st.stop_requested()) return false;
    if (acordado && acordado()) return true;
    // Checked before the first sleep, so a setting made since prazo() is not lost. visto then
    // catches up; otherwise pronto would stay true and the loop would spin.
    if (mudouDesde()) {
      // a test set its clock: read it now, and no sooner
      visto = geracao;
      if (!fixo || fixo() >= p.fim) return true;
    }
    if (fixo) {
      // No time limit: a pinned clock does not advance by itself, so the wait needs a new setting,
      // acordado or a stop to end.
      mudou.wait(g, st, pronto);
    } else if (!mudou.wait_until(g, st, p.fimReal, pronto)) {
      // A false result means the time ran out or a stop came; this check tells them apart, and the
      // top of the loop answers the stop.
      if (std::chrono::steady_clock::now() >= p.fimReal) return true;
    }
  }
}

void acordarEsperas() {
  // through the lock, or the wake could land between a waiter's look and its sleep
  { std::lock_guard g(trava); }
  mudou.notify_all();
}

long long milis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(agoraSistema().time_since_epoch())
      .count();
}
}  // namespace relogio

DataHora localDe(relogio::Instante t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() %
            1000000000LL;
  if (ns < 0) ns += 1000000000LL;
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, long(ns)};
}

namespace {
bool diaValido(int a, int m, int d) {
  static const int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  // 2000 is a leap year and 1900 is not, so only the first has a February 29.
  bool bissexto = (a % 4 == 0 && a % 100 != 0) || a % 400 == 0;
  return d <= dias[m - 1] + (m == 2 && bissexto ? 1 : 0);
}
}  // namespace

DataHora agora() {
  std::string v = envOu("TAVIK_AGORA", "");
  static const std::regex forma(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}))");
  std::smatch m;
  if (!v.empty() && std::regex_match(v, m, forma)) {
    DataHora d{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
               0, 0};
    // The pattern limits the digits but not the values: month 13 or hour 24 gets this far and
    // falls back to the real clock.
    if (diaValido(d.ano, d.mes, d.dia) && d.hora < 24 && d.minuto < 60) return d;
  }
  return localDe(relogio::agoraSistema());
}

long deslocamentoLocal(std::time_t s, const std::tm& local) {
  // timegm may normalise the fields it is given, so it works on a copy. Local 09:00 at 12:00 UTC
  // gives -10800.
  std::tm copia = local;
  return long(timegm(&copia) - s);
}

std::string textoRFC3339(relogio::Instante t, bool utc) {
  // floor keeps the second the instant lies in: half a second before 1970 is 23:59:59, not
  // 00:00:00.
  std::time_t s = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  if (utc) gmtime_r(&s, &tm);
  else localtime_r(&s, &tm);
  char b[40];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string r = b;
  if (utc) return r + "Z";
  long off = deslocamentoLocal(s, tm);
  char z[8];
  // The sign is written apart from the absolute value, so -1800 gives "-00:30" rather than losing
  // its minus in a zero hour.
  std::snprintf(z, sizeof z, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600,
                std::labs(off) % 3600 / 60);
  return r + z;
}

std::optional<relogio::Instante> lerRFC3339(std::string_view texto) {
  static const std::regex forma(
      R"((\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|([+-])(\d{2}):(\d{2})))");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(texto.begin(), texto.end(), m, forma)) return std::nullopt;
  auto n = [&](int i) { return std::stoi(m[i].str()); };
  int a = n(1), me = n(2), d = n(3), h = n(4), mi = n(5), se = n(6);
  // Second 60, a leap second, is accepted and carries over in the sum below: 23:59:60 becomes
  // 00:00:00 of the next day.
  if (!diaValido(a, me, d) || h > 23 || mi > 59 || se > 60) return std::nullopt;
  using namespace std::chrono;
  auto dia = sys_days(year(a) / month(unsigned(me)) / day(unsigned(d)));
  auto t = time_point_cast<system_clock::duration>(dia + hours(h) + minutes(mi) + seconds(se));
  if (m[7].matched) {
    double frac = std::stod("0" + m[7].str());
    t += duration_cast<system_clock::duration>(duration<double>(frac));
  }
  // Group 9 is the sign, absent after "Z". The offset is taken away to reach UTC: 12:00+03:00 is
  // 09:00Z.
  if (m[9].matched) {
    auto off = hours(n(10)) + minutes(n(11));
    t -= m[9].str() == "+" ? off : -off;
  }
  return t;
}

std::optional<std::chrono::nanoseconds> lerDuracao(std::string_view t) {
  // The micro sign and the Greek letter mu look alike but are different characters, so both are
  // listed.
  static const std::pair<std::string_view, long double> unidades[] = {
      {"ns", 1},      {"us", 1e3},    {"\u00b5s", 1e3}, {"\u03bcs", 1e3},
      {"ms", 1e6},    {"s", 1e9},     {"m", 60e9},      {"h", 3600e9}};
  bool negativo = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negativo = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t == "0") return std::chrono::nanoseconds(0);
  if (t.empty()) return std::nullopt;
  long double total = 0;
  // Each round takes one number and its unit: "1h30m" adds 3600e9 and then 1800e9, 5400e9 ns in
  // all.
  while (!t.empty()) {
    size_t i = 0;
    long double inteiro = 0, frac = 0, escala = 1;
    bool digitos = false;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, digitos = true) inteiro = inteiro * 10 + (t[i] - '0');
    if (i < t.size() && t[i] == '.')
      for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, digitos = true)
        frac += (t[i] - '0') * (escala /= 10);
    // ".5s" and "1.s" pass with digits on one side of the point; "." or a unit alone does not.
    if (!digitos) return std::nullopt;
    t.remove_prefix(i);
    // The unit runs to the next digit or point and must match whole, so "ms" is not taken for "m".
    // A number without a unit matches nothing.
    size_t u = 0;
    while (u < t.size() && !(t[u] >= '0' && t[u] <= '9') && t[u] != '.') ++u;
    auto unidade = std::find_if(std::begin(unidades), std::end(unidades),
                                [&](const auto& x) { return x.first == t.substr(0, u); });
    if (unidade == std::end(unidades)) return std::nullopt;
    total += (inteiro + frac) * unidade->second;
    t.remove_prefix(u);
  }
  // Tested before the conversion, since a floating value outside int64_t's range has no defined
  // result there.
  if (total > (long double)std::numeric_limits<int64_t>::max()) return std::nullopt;
  return std::chrono::nanoseconds(int64_t(negativo ? -total : total));
}
