#pragma once
// A patient's WhatsApp numbers and consent as the clinic data records them: the number messages
// go to (the guardian's for a minor), the consent preferences, the numbers that asked for no
// automatic messages, and what asking to stop does.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

class Banco;

// The phone view of a patient record.
struct waPacNum {
  std::string tel, nasc, respNome, respTel;
  json waSemAuto;  // any value; null when absent
  std::string encTel;
  std::optional<std::string> encQRColegaTel;  // present when "encQR" is
  std::vector<std::string> encAnt;            // each earlier colleague's "colegaTel"

  // The number WhatsApp messages for the patient go to, as written in the record.
  std::string destino() const;
  // The phone keys of "tel" and of destino, those of 10 or more characters, without repeats.
  std::vector<std::string> numeros() const;
  bool temNumero(std::string_view chave) const;
  // Whether the key is one of the patient's referral colleagues.
  bool colega(std::string_view chave) const;
};
// Nothing when the record does not decode (not an object, or a member of the wrong type).
std::optional<waPacNum> waPacNumDe(std::string_view registro);
inline std::string destino(const waPacNum& p) { return p.destino(); }
// Whether an opt-out flag is set: anything but absent, null, false or blank text.
bool waSemAutoLigado(const json& v);
// The record's flag by that rule; false for an empty or undecodable record.
bool waPacSemAuto(std::string_view registro);
// Younger than 18 at agora; false unless nasc starts with a valid year-month-day.
bool waMenor(std::string_view nasc);
// The digits with the country code put in front of a national number.
std::string waNumCompleto(std::string_view tel);

// The consent preferences of a patient record ("waPref").
struct waPrefPac {
  bool consNao = false;
  bool acompNao = false;
  json mktSim;  // only the boolean true is consent
  std::string mktTel;
};
std::optional<waPrefPac> waPrefPacDe(std::string_view registro);

// The class of a message ("cons", "acomp", "mkt"), empty when it has none: the template name
// first, then the kind.
std::string waClasse(std::string_view tipo, std::string_view modelo);

// What a queued message carries that its consent check reads.
struct waPrefItem {
  std::string tipo, modelo, pid, para;
};

// A refusal text when the number asked for no automatic messages, empty when allowed. The caller
// holds b.trava with the data loaded.
std::string waNumSemAutoTrava(const Banco& b, std::string_view telefone);
// A refusal text when the patient's preferences refuse the message, empty when allowed. The
// caller holds b.trava with the data loaded.
std::string waPrefTrava(const Banco& b, const waPrefItem& item);
// As waPrefTrava, taking the data lock of the open folder itself.
std::string wfPrefConferir(const waPrefItem& item);

// Whether the appointment's patient is messaged on the number; takes the data lock.
bool wcConsultaDoNumero(const std::string& appt, std::string_view numero);
