/*
 * Reads the dictation engine's settings from environment variables. Durations go through a small
 * parser of number and unit pairs, integers through a reader that wants the whole text to be a
 * number, and a value that does not parse gives way to a default. The variables are read again at
 * each call, since no result is kept here.
 */
#include "dictation/voz_ambiente.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "dictation/ia_nativa_sistema.hpp"

namespace {
// Nanoseconds per unit; the longest spelling first where one is a prefix of another.
struct Unidade {
  std::string_view nome;
  long double ns;
};
// The micro sign (U+00B5) and the Greek mu (U+03BC) look alike but differ in bytes, so both
// spellings are listed.
constexpr Unidade unidades[] = {{"ns", 1}, {"us", 1e3}, {"\xC2\xB5s", 1e3}, {"\xCE\xBCs", 1e3},
                                {"ms", 1e6}, {"s", 1e9}, {"m", 60e9}, {"h", 3600e9}};

bool digito(char c) { return c >= '0' && c <= '9'; }

// from_chars takes no leading plus, so one is dropped first. Trailing characters, as in "12a", and
// overflow give nullopt.
std::optional<long long> inteiro(const char* nome) {
  const char* v = std::getenv(nome);
  if (!v || !*v) return std::nullopt;
  std::string_view s(v);
  if (s.front() == '+') s.remove_prefix(1);
  long long n = 0;
  auto [fim, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || fim != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}
}  // namespace

std::optional<std::chrono::nanoseconds> vozDuracao(std::string_view s) {
  bool negativo = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negativo = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0, digitos = 0;
    long double valor = 0;
    while (i < s.size() && digito(s[i])) valor = valor * 10 + (s[i++] - '0'), ++digitos;
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double escala = 0.1L;
      while (i < s.size() && digito(s[i])) valor += (s[i++] - '0') * escala, escala /= 10, ++digitos;
    }
    if (digitos == 0) return std::nullopt;
    s.remove_prefix(i);
    const Unidade* u = nullptr;
    // The longest match wins: "ms" would otherwise be read as "m", minutes, and leave a stray "s".
    for (const auto& c : unidades)
      if (s.starts_with(c.nome) && (!u || c.nome.size() > u->nome.size())) u = &c;
    if (!u) return std::nullopt;
    s.remove_prefix(u->nome.size());
    // "1m30s" adds 60e9 and then 30e9, 90 seconds in nanoseconds.
    total += valor * u->ns;
    if (total > 9.2e18L) return std::nullopt;  // past what 64 bits of nanoseconds hold
  }
  auto ns = static_cast<long long>(std::llround(total));
  return std::chrono::nanoseconds(negativo ? -ns : ns);
}

std::chrono::nanoseconds vozDuracaoEnv(const char* nome, std::chrono::nanoseconds padrao) {
  const char* v = std::getenv(nome);
  if (!v) return padrao;
  auto d = vozDuracao(v);
  if (!d || d->count() < 1) return padrao;
  return *d;
}

long long vozNatLimiteMB() { return inteiro("TAVIK_VOZ_LIVRE_MB").value_or(1500); }

int vozNatThreads() {
  if (auto n = inteiro("TAVIK_VOZ_NUCLEOS"); n && *n > 0) return int(std::min<long long>(*n, INT_MAX));
  int nucleos = nucleosFisicos();
  // hardware_concurrency may return 0, hence the floor of 1. Eight logical processors give 4 here
  // and 3 threads below.
  if (nucleos < 1) nucleos = std::max(1, int(std::thread::hardware_concurrency() / 2));
  return std::max(1, nucleos - 1);
}
