#pragma once
// The referral poll: fetches the sealed envelopes waiting at the vendor's service for this
// account's cards, opens them with the card's key, stores referrals (data and up to four images)
// and colleagues' WhatsApp opt-ins, deletes what the user concluded and finishes deactivations.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/erro.hpp"
#include "base/json.hpp"
#include "links/encaminhar.hpp"

namespace encGancho {
// A new referral was stored: its id, the card's colleague, its data. The automatic WhatsApp queue
// fills it; called while encTrava is held, so it must not take encTrava.
inline std::function<void(const std::string& id, const std::string& colega, const ojson& dados)> wfEncRecebido;
}  // namespace encGancho

// The envelope's plaintext: version 1, the sender's P-256 key, nonce, sealed JSON.
Resultado<std::string> encAbrir(const ojson& cartao, std::string_view envelope);

struct EncSeparado {
  std::string dados;           // the referral without "imagens", as JSON
  std::vector<ojson> imagens;  // {"nome", "tipo", "arq"}
};
// Stores the first four usable images of the referral in "Encaminhar/<id>"; a write failure is an
// errEncLocal.
Resultado<EncSeparado> encSeparar(const std::string& id, std::string_view texto);

// The type the WHATWG image patterns give the bytes, "application/octet-stream" when none.
std::string encTipoDosBytes(std::string_view bytes);

// The patient's name shortened for WhatsApp notices.
std::string encNomeAviso(std::string_view nome);

// (opt-in or none, is an opt-in).
std::pair<std::optional<ojson>, bool> encLerAceite(std::string_view texto, const std::string& criado);
void encAceiteGuardar(ojson& cartao, const ojson& aceite);
// When the number was listed as leaving automatic messages; nothing when it was not.
std::optional<std::chrono::system_clock::time_point> waNumSaiuEm(std::string_view telefone);
// Removes the opt-ins whose number left automatic messages after them; the ends by card id.
std::map<std::string, ojson> encAceitesVencidos(std::map<std::string, ojson>& aceites);

// One poll; the last failure of the run.
Resultado<void> encVerificar();
// The notices of the referral screen.
std::vector<std::string> encAvisos(const std::vector<ojson>& cartoes);
// "TAVIK_ENC_INTERVALO" in whole seconds when at least 1, else 60 s.
std::chrono::seconds encIntervalo();
// Starts the polling task once per process.
void encIniciarLaco();
// The in-memory retry map and disk notice go (tests of one process start over).
void encEsquecerMemoria();
