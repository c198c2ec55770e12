#pragma once
// A patient's WhatsApp numbers and consent as the clinic data records them: the number messages
// go to (the guardian's for a minor), the consent preferences, and the numbers that asked for no
// automatic messages.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

class Banco;

// The phone view of a patient record.
struct waPacNum {
  std::string tel, nasc, respNome, respTel;
  json waSemAuto;  // any value; null when absent
  std::string encTel;
};
// Nothing when the record does not decode (not an object, or a number member that is not text).
std::optional<waPacNum> waPacNumDe(std::string_view registro);
// The number WhatsApp messages for the patient go to.
std::string destino(const waPacNum& p);
// Whether the record's "waSemAuto" asks for no automatic messages: anything but absent, null,
// false or blank text.
bool waSemAutoLigado(const json& v);

// The consent preferences of a patient record: "waPref" {"cons" {"nao"}, ...}.
struct waPrefPac {
  bool consNao = false;
};
std::optional<waPrefPac> waPrefPacDe(std::string_view registro);

// A refusal text when the number asked for no automatic messages, empty when allowed. The caller
// holds b.trava with the data loaded.
std::string waNumSemAutoTrava(const Banco& b, std::string_view telefone);
