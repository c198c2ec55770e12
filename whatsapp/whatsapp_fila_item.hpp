#pragma once
// One item of the automatic sending queue, as the web application posts it, and the checks made
// just before it is sent: the appointment still stands, nobody asked to stop, the same text did
// not already go out today, a review request at most once a year, a referral notice only to a
// colleague who accepted it on that number.
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/relogio.hpp"

// Every member has a default, so an item can name only what it carries.
struct wfItem {
  std::string Chave{}, Tipo{}, Quando{}, Ate{}, Para{}, Modelo{};
  std::vector<std::string> Params{}, Payload{};
  std::string Pid{}, Appt{}, Data{}, Hora{}, Ref{};
};

// Optional members are left out when empty.
json wfItemJSON(const wfItem& i);
// Nothing when a member has the wrong type.
std::optional<wfItem> wfItemDe(const json& j);

// The reason the item's appointment no longer stands, empty when the item may go. Takes the
// data lock.
std::string wfConsultaOk(const wfItem& item);
// The reason to drop the item (opt-out, same text today, review request within a year), empty
// when none. Takes the data lock.
std::string wfPular(const DataHora& agora, const wfItem& item);
// Whether the same message for the same appointment already went out today. Takes the data lock.
bool wfJaSaiuHoje(const DataHora& agora, const wfItem& item);
// For referral notices: the reason to drop the item, empty when it may go; may point the item at
// the number and name of the colleague's card. Call without the data lock.
std::string wfEncConferir(wfItem& item);
// The parameters to send: a confirmation's third one worded "hoje, " or "amanhã, " for the day it
// goes out.
std::vector<std::string> wfDiaRelativo(const DataHora& agora, const wfItem& item);
// The text the item's message would carry; empty when its template is not in the catalogue.
std::string wfTextoComposto(const DataHora& agora, const wfItem& item);
