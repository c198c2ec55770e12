#pragma once
// The message log: one record of the collection "wa" per message, and the one way the WhatsApp
// module changes clinic records (the log, opt-outs, answered appointments).
#include <functional>
#include <map>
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

// While one lives on a thread, that thread's changes to the message log ("wa") are gathered and
// written to the data in one save when the last one there ends: a round of automatic sends writes
// the data file once, not once per message. Until then the gathered records wait in
// "whatsapp-registros.json" beside the data, so a stop before the save loses none (the next
// gathering writes them), and a later change of a gathered record (a delivery notice) goes where it
// waits. Made and ended holding neither sincTrava nor bancoTrava.
class waLote {
 public:
  waLote();
  ~waLote();
  waLote(const waLote&) = delete;
  waLote& operator=(const waLote&) = delete;
};

// The log records gathered for b and not yet in its data: id to record text. Takes only a leaf
// lock: callable under any other.
class Banco;
std::map<std::string, std::string> waReunidos(const Banco& b);

// A delivery state for a record: "st" moves only to a state of higher rank (empty or unknown 0,
// "enviada", "entregue", "lida", "falhou"), except "falhou", always written with its error. True
// when the record changed.
bool waStMudar(ojson& r, std::string_view st, const std::string& erro);
