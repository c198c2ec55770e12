#pragma once
// One clock for the whole program, injectable in tests.
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace relogio {
using Instante = std::chrono::system_clock::time_point;

// The real clock unless a test set another.
Instante agoraSistema();
// Tests pin the clock; an empty function restores the real one.
void definir(std::function<Instante()> f);
// Milliseconds since 1970.
long long milis();
// A moment d from now by the program's clock, taken where the wait is decided.
struct Prazo {
  Instante fim;
  std::chrono::steady_clock::time_point fimReal;
  unsigned long long geracao;  // of the clock's settings
};
Prazo prazo(std::chrono::nanoseconds d);
// Waits for the moment; false when stopped first. On the real clock that is d of steady time,
// whatever the wall clock does. Under a test's clock the wait ends when the test sets its clock
// again at or past the moment, or gives the real clock back: no test sleeps for real.
bool esperar(const Prazo& p, std::stop_token st = {});
// The same wait, also ended (true) once acordado() holds; whoever makes it hold then calls
// acordarEsperas(). acordado() runs under the clock's lock and must not wait.
bool esperar(const Prazo& p, std::stop_token st, const std::function<bool()>& acordado);
void acordarEsperas();
}  // namespace relogio

// Local date and time broken down.
struct DataHora {
  int ano = 0, mes = 0, dia = 0, hora = 0, minuto = 0, segundo = 0;
  long nanos = 0;
};

// Clock of the automatic senders: "TAVIK_AGORA" (YYYY-MM-DDTHH:MM) in a development build,
// frozen, else the current local time.
DataHora agora();
DataHora localDe(relogio::Instante t);

// The local zone's offset from UTC at s, in seconds, given s broken down in local time: the local
// fields read as if they were UTC, less the instant (not every C library keeps it in struct tm).
long deslocamentoLocal(std::time_t s, const std::tm& local);

// RFC 3339 in whole seconds: UTC ending in "Z", or local time with its numeric offset.
std::string textoRFC3339(relogio::Instante t, bool utc);
// Any RFC 3339 date-time ("Z" or an offset, optional fraction); nothing when it does not parse.
std::optional<relogio::Instante> lerRFC3339(std::string_view texto);

// A duration as decimal numbers with unit suffixes ("1h30m", "1.5h", "300ms"; units ns, us, µs,
// ms, s, m, h; "0" alone); nothing when it does not parse or does not fit.
std::optional<std::chrono::nanoseconds> lerDuracao(std::string_view texto);
