#include "sync/marcas.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "base/log.hpp"
#include "sync/sinc_estado.hpp"

namespace {
constexpr long long contadorMaximo = 999999;
constexpr long long umDiaMs = 86400000;
// marks this far on would no longer fit 13 digits after a few more steps
constexpr long long milisLimite = 9999999999000;

// A field of a mark as a decimal integer, a leading sign allowed (the fields are at most 13
// characters, so the value always fits).
std::optional<long long> inteiro(std::string_view s) {
  size_t i = 0;
  bool negativo = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negativo = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return negativo ? -v : v;
}

struct Campos {
  long long ms, contador;
};

// The milliseconds and the counter of a mark of at least 19 characters.
std::optional<Campos> campos(std::string_view marca) {
  if (marca.size() < 19) return std::nullopt;
  auto a = inteiro(marca.substr(0, 13));
  auto n = inteiro(marca.substr(13, 6));
  if (!a || !n) return std::nullopt;
  return Campos{*a, *n};
}

std::string formatar(long long ms, long long contador, std::string_view computador) {
  return fmt::format("{:013}{:06}{}", ms, contador, computador);
}

long long relogioCorrigido() { return relogio::milis() + scEstado.desvio; }

// Moves the clock up to (a, n) when that is later than the last mark.
void alcancar(long long a, long long n) {
  if (a > scEstado.relMs || (a == scEstado.relMs && n > scEstado.relC)) {
    scEstado.relMs = a;
    scEstado.relC = n;
  }
}

long long milisDe(relogio::Instante t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
}  // namespace

std::string scMarca(std::string_view computador) {
  long long c = relogioCorrigido();
  if (scEstado.relMs < c) {
    scEstado.relMs = c;
    scEstado.relC = 0;
  } else if (scEstado.relC < contadorMaximo) {
    // the clock did not pass the last mark (or went back): count up on its millisecond
    ++scEstado.relC;
  } else {
    ++scEstado.relMs;
    scEstado.relC = 0;
  }
  return formatar(scEstado.relMs, scEstado.relC, computador);
}

std::string scMarcaDepois(std::string_view computador, std::string_view depois) {
  std::string m = scMarca(computador);
  if (m > depois || depois.size() < 19) return m;
  auto c = campos(depois);
  // a mark too far ahead would push this computer's clock where it cannot come back from
  if (!c || c->ms < 0 || c->contador < 0 || c->ms >= milisLimite) return m;
  alcancar(c->ms, c->contador);
  return scMarca(computador);
}

void scVer(std::string_view marca) {
  auto c = campos(marca);
  if (!c) return;
  // a computer whose clock runs a day or more ahead must not drag everyone's marks along
  if (c->ms > relogioCorrigido() + umDiaMs) return;
  alcancar(c->ms, c->contador);
}

void scMedirRelogio(long long servicoMs, relogio::Instante enviadoEm, relogio::Instante recebidoEm) {
  if (servicoMs <= 0 || recebidoEm - enviadoEm > std::chrono::seconds(10)) return;
  // the service's time is taken as the moment halfway between sending and receiving
  long long o = servicoMs - (milisDe(enviadoEm) + milisDe(recebidoEm)) / 2;
  if (o >= -1999 && o <= 1999) o = 0;
  if (o != scEstado.desvio) {
    if (o < -300000 || o > 300000)
      logar("sincronização: o relógio deste computador está {} min diferente da hora do serviço; "
            "as marcas usam a hora do serviço",
            -o / 60000);
    scEstado.desvio = o;
  }
  scEstado.desvioEm = textoRFC3339(relogio::agoraSistema(), false);
}

std::string scMarcaSeguinte(std::string_view marca) {
  auto c = campos(marca);
  if (!c) return std::string(marca) + "+";
  std::string computador = scComputadorDaMarca(marca);
  long long ms = c->ms, contador = c->contador + 1;
  if (c->contador >= contadorMaximo) {
    ++ms;
    contador = 0;
  }
  return formatar(ms, contador, computador + "+");
}

std::string scMarcaAbaixo(std::string_view marca) {
  return marca.size() <= 19 ? "" : std::string(marca.substr(0, 19));
}

std::string scComputadorDaMarca(std::string_view marca) {
  if (marca.size() <= 19) return "";
  marca.remove_prefix(19);
  while (!marca.empty() && marca.back() == '+') marca.remove_suffix(1);
  return std::string(marca);
}

std::string scMarcaHora(std::string_view marca) {
  if (marca.size() < 13) return "";
  long long ms = 0;
  for (char c : marca.substr(0, 13)) {
    if (c < '0' || c > '9') return "";
    ms = ms * 10 + (c - '0');
  }
  std::string t = textoRFC3339(relogio::Instante(std::chrono::milliseconds(ms)), false);
  // RFC 3339 writes the zero offset as "Z"
  if (t.ends_with("+00:00")) t.replace(t.size() - 6, 6, "Z");
  return t;
}
