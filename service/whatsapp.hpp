#pragma once
// The administrator's switches of an account's integrated WhatsApp and of the vendor's shared
// number, and what the relay and the shared number share.
#include <optional>
#include <string>
#include <string_view>

#include "service/banco.hpp"

// liberar: GET "/api/whatsapp/gancho" answers "liberado": true for the account; otherwise false
// again. The account by id or e-mail.
Resultado<void> whatsappLiberar(Banco& b, const std::string& conta, bool liberar);

// A computer's public key: 32 bytes in standard Base64 with its padding, nothing else.
bool whatsappChave32(const std::string& s);
// Whether veio ("X-Hub-Signature-256", hex in any case) is "sha256=" and the HMAC-SHA256 of the
// body under the app secret; compared in constant time.
bool whatsappAssinaturaConfere(const std::string& segredo, std::string_view corpo, std::string veio);
// Seals the text to the computer's X25519 key (standard Base64) and keeps it as the account's next
// notice of "/api/whatsapp/avisos", waking the long polls.
Resultado<void> whatsappGuardarAviso(Banco& b, const std::string& conta, const std::string& chave64,
                                     std::string_view texto);

// The shared number's Meta number as the administrator configures it.
struct WcNumero {
  std::string graph;    // Graph API base address, with its version ("https://graph.facebook.com/v23.0")
  std::string phoneId;  // the number's id on Meta
  std::string appId;    // the Meta app whose secret signs the webhooks
  std::string token;    // kept only sealed under the service's key
  std::string segredo;  // the app secret, likewise
};
struct WcGancho {
  std::string caminho;    // the webhook's fixed path
  std::string verificar;  // the verify token Meta's handshake must bring
};
// Checks and keeps the number (replacing the one before); the hook to give Meta.
Resultado<WcGancho> whatsappCentralConfigurar(Banco& b, const std::string& pastaDados, const WcNumero& n);
// The administrator's rules of one account (by id or e-mail): messages a day, suspension.
Resultado<void> whatsappCentralRegras(Banco& b, const std::string& conta, std::optional<long long> porDia,
                                      std::optional<bool> suspensa);
