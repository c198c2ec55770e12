#pragma once
// One opened relay notice: Meta's webhook body turned into message-log records, delivery states,
// counted charges and the handling of the patients' answers.
#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "base/trava_ordenada.hpp"

struct waConfig;

// Held over the whole processing of one notice, automatic replies included: two notices are never
// processed at once. Taken before waRegTrava.
extern TravaOrdenada waAvisoTrava;

// Processes one notice. False only when an incoming message's record could not be stored: that
// message was neither logged nor answered, and the notice must come again (its later messages
// were not looked at).
bool waProcessar(const std::string& pasta, std::string_view texto, const waConfig& c);
// One incoming message; false as for waProcessar.
bool waReceberMsg(const std::string& nome, const waConfig& c, const json& m);
// One delivery status.
void waReceberStatus(const json& s);
// The Portuguese text of Meta's delivery error.
std::string waErroTexto(int64_t codigo, const std::string& titulo, const std::string& mensagem,
                        const std::string& detalhes);
// Meta's "timestamp" (Unix seconds) as local time in the log's form; now when it is not a
// positive number.
std::string waHoraDe(const std::string& timestamp);
