#pragma once
// The message log: one record of the collection "wa" per message, and the one way the WhatsApp
// module changes clinic records (the log, opt-outs, answered appointments).
#include <functional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/trava_ordenada.hpp"

// Taken before sincTrava and bancoTrava: two notices about one message never lose each other's
// fields.
extern TravaOrdenada waRegTrava;

// The automatic senders' clock as "em" stores it: year-month-day "T" hours:minutes:seconds.
std::string waAgoraTxt();

// Creates the record "wa"/id (with "id" and "em") or completes it; the given fields win. False when
// it could not be stored (logged).
bool waRegistrar(const std::string& id, const ojson& campos);

// Changes one record under the record lock: mudar gets the stored record (an empty object for a new
// one) and answers whether it changed it. True only when a change was applied and saved; a new
// record only with criar. Members the change left alone keep their stored bytes. The caller holds
// neither sincTrava nor bancoTrava.
bool waAlterarReg(const std::string& k, const std::string& id, bool criar,
                  const std::function<bool(ojson&)>& mudar);

// A delivery state for a record: "st" moves only to a state of higher rank (empty or unknown 0,
// "enviada", "entregue", "lida", "falhou"), except "falhou", always written with its error. True
// when the record changed.
bool waStMudar(ojson& r, std::string_view st, const std::string& erro);
