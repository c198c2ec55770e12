/*
 * Supplies the current time, from the system clock or a replaceable source, and splits it into
 * local date and time fields. A well-formed TAVIK_AGORA overrides agora alone; milis still follows
 * agoraSistema.
 */
#include "shell/relogio.hpp"

#include <ctime>
#include <mutex>
#include <regex>
#include <string>

#include "shell/config.hpp"

namespace relogio {
namespace {
std::mutex trava;
std::function<Instante()> fixo;
}  // namespace

Instante agoraSistema() {
  {
    std::lock_guard g(trava);
    // fixo runs with the mutex held, so it must not call agoraSistema, milis or definir, which
    // would lock it again.
    if (fixo) return fixo();
  }
  return std::chrono::system_clock::now();
}

void definir(std::function<Instante()> f) {
  std::lock_guard g(trava);
  fixo = std::move(f);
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
  // Times before 1970 leave a negative remainder: -1 ns becomes 999999999.
  if (ns < 0) ns += 1000000000LL;
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, long(ns)};
}

namespace {
bool diaValido(int a, int m, int d) {
  static const int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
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
    // The pattern checks only digit counts, so 2023-02-29T10:00 matches but fails here and the
    // system clock is used.
    if (diaValido(d.ano, d.mes, d.dia) && d.hora < 24 && d.minuto < 60) return d;
  }
  return localDe(relogio::agoraSistema());
}
