#pragma once
// The referral cards, kept by the secure-links module that comes after this one: what WhatsApp
// reads of them, as slots that module fills at start-up. An empty slot means no card.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

// What a patient record says of its referral colleague.
struct waEncPaciente {
  std::string encTel;
  std::optional<json> encQR;  // {"colegaTel", "avisar"}
};

namespace encGancho {
// The referral cards (each a JSON object with "id", "colega", "tel", "estado", "aceite",
// "aceitePend", "aceiteFim"); empty when the file is missing or bad. Takes no lock: the file is
// always replaced whole.
inline std::function<std::vector<json>()> encLer;
// The active card whose confirmed acceptance and card number both have the phone's key.
inline std::function<std::optional<json>(std::string_view telefone)> encCartaoAceito;
// The card, not "desativado", through which a received referral arrived.
inline std::function<std::optional<json>(std::string_view envio)> encCartaoDoEnvio;
// The first card, not "desativado", whose "tel" has the phone's key.
inline std::function<std::optional<json>(std::string_view telefone)> encCartaoDoTel;
// Ends every acceptance of automatic notices on the key; how many ended.
inline std::function<int(const std::string& chave, const std::string& por)> encAceiteDesfazer;
// A patient's name shortened for notices.
inline std::function<std::string(std::string_view nome)> encNomeAviso;
// The referral fields of a patient record; nothing when not found.
inline std::function<std::optional<waEncPaciente>(const std::string& pid)> wfEncPaciente;
// Prepares a queued notice (its "para" and "params") for the card's colleague; the refusal, empty
// when the notice may go.
inline std::function<std::string(json& item, const json& cartao, const std::string& nome)> wfEncDoCartao;
}  // namespace encGancho
