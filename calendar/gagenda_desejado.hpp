#pragma once
// What the calendars must hold: a copy of the few agenda fields the calendar needs, taken once per
// pass under the data lock, and the events one professional's calendar must hold, computed on
// that copy without any lock.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/erro.hpp"
#include "base/relogio.hpp"
#include "data/dados.hpp"

// The appointment fields the calendar reads; "dur" stays as its raw JSON text.
struct gaAppt {
  std::string Date, Time, Status, Tipo, Prof, Pid, Proc, Titulo, Dur;
};

struct gaFoto {
  std::map<std::string, gaAppt> appts;        // appointment id to its fields
  std::vector<std::string> equipe;            // the staff list's ids, in list order
  std::map<std::string, std::string> comps;   // professional to the "comp" that serves it
  std::map<std::string, std::string> nomes;   // patient id to name, only when asked
};

// One event a calendar must hold: its texts; the body Google gets is made only for the events
// that are written (gaEvento), which are few in a pass.
struct gaItem {
  std::string appt, data, titulo, ini, fim;
  std::string h;  // gaResumo of the title and times: what a sent event is compared by
};
// The event body of an item.
nlohmann::json gaEvento(const gaItem& it);

// Days after today that the calendars hold.
inline constexpr int gaJanelaDias = 365;

// The local date (YYYY-MM-DD) of t moved by dias calendar days.
std::string gaDiaLocal(relogio::Instante t, int dias);
// Takes the data lock and copies the open folder's agenda; the load's error when it fails.
Resultado<gaFoto> gaFotografar(bool comNomes);
// The copy of the collections given; the caller holds the data lock.
gaFoto gaFotoDe(const std::map<std::string, Colecao>& dados, bool comNomes);
// Appointment id to the event professional prof must have, for the window around momento.
std::map<std::string, gaItem> gaDesejado(const gaFoto& foto, const std::string& contaID, const std::string& prof,
                                         const std::string& detalhe, relogio::Instante momento);
// "k" + base32hex (lower case, unpadded) of the first 16 bytes of SHA-256 of conta|prof|appt.
std::string gaIDEvento(const std::string& contaID, const std::string& prof, const std::string& appt);
std::string gaTexto(const std::string& detalhe, const std::string& nome, const gaAppt& appt);
std::string gaPrimeiroNome(const std::string& nome);
// Whole minutes from the raw JSON text of "dur"; 60 when it is no positive number.
long long gaDur(const std::string& dur);
