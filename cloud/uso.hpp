#pragma once
// Usage counters: with the user's consent, how often each named feature was used per account and
// ISO week, kept in "Conta/uso.json" of the base folder and sent to the vendor's service as
// weekly totals. Only feature names and counts ever leave the computer.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "base/relogio.hpp"
#include "base/trava_ordenada.hpp"

// The names the page may count; those beginning "estado." are states, counted 1 per week.
extern const std::array<std::string_view, 23> eventosDeUso;

// "2026-W09": the ISO year and week of the moment in local time.
std::string usoSemanaDe(relogio::Instante t);
// The Monday 00:00 UTC that starts the week of the key; nothing for a malformed key or a week
// the year does not have (week 00, week 53 of a 52-week year).
std::optional<relogio::Instante> usoSemanaInicio(std::string_view chave);

// 6 hours, or "TAVIK_USO_INTERVALO" in a development build when it holds a positive duration.
std::chrono::nanoseconds usoIntervalo();
// An RFC 3339 time less than one interval ago.
bool usoRecente(const std::string& quando);
// A vendor service is configured and the user did not switch usage statistics off.
bool usoLigado();

// week key -> event name -> count
using usoSemanas = std::map<std::string, std::map<std::string, int64_t>>;

struct usoConta {
  usoSemanas sem;   // the counts
  usoSemanas env;   // the counts as the service last accepted them
  std::string ult;  // RFC 3339 UTC of the last recorded upload pass
  std::string fora; // RFC 3339 UTC of the start of a pause the service ordered

  // Keeps the 8 latest weeks.
  void aparar();
};

// Every read-modify-write of "uso.json".
extern TravaOrdenada usoTrava;
std::string arqUso();
// account id -> counters; a missing or malformed file gives none. The caller holds usoTrava.
std::map<std::string, usoConta> usoLer();

// Adds a batch of the page; true when the file changed.
bool usoSomar(const std::string& conta, const std::string& semana,
              const std::map<std::string, int64_t>& contagens);
// One upload pass of the signed-in account's totals.
void usoEnviar();
// Usage is still on, the record still holds this token and account, and the account has counters.
bool usoAindaVale(const std::string& conta, const std::string& token);
// Drops one account's counters (it signed out on this computer).
void usoApagarConta(const std::string& conta);
// Deletes "uso.json" (the user switched usage statistics off).
void usoLimpar();

// POST "/uso/contar".
void usoRotas(Roteador& r);
