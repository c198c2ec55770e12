#pragma once
// Times of the automatic senders, to the minute, and the pause they take when Meta limits the
// rate or fails on its side.
#include <optional>
#include <string>
#include <string_view>

#include "base/erro.hpp"
#include "base/relogio.hpp"

// Minutes since 1970 of a local time "YYYY-MM-DDTHH:MM"; nothing when it is not one.
std::optional<long long> waMinutos(std::string_view texto);
long long waMinutos(const DataHora& d);
// "YYYY-MM-DDTHH:MM" and "YYYY-MM-DD".
std::string waMinutoTexto(const DataHora& d);
std::string waMinutoTexto(long long minutos);
std::string waDiaTexto(const DataHora& d);

// Meta refused for the rate (HTTP 429, Graph codes 4, 80007, 130429, 131056) or failed on its
// side (5xx): the next sends should wait.
bool waLimitado(const Erro& e);
// The request may have been delivered: it failed after it left, without Meta's answer.
bool waIncerto(const Erro& e);
// Meta (or the caller's own check) refused this very message: the number, the template or its
// parameters. Sending it again would be refused again.
bool waRecusaDefinitiva(const Erro& e);

// After a limit the sends pause 1 minute, doubling at each new limit up to 30; a success resets.
// The caller's lock guards it.
class waEspera {
 public:
  bool esperando(long long agora) const { return agora < ate_; }
  void limitado(long long agora);
  void ok() { passo_ = 0, ate_ = 0; }

 private:
  long long ate_ = 0;
  int passo_ = 0;
};
