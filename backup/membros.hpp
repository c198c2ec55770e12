#pragma once
// The clinic data key handed to a member's computer without ever leaving a computer in the clear:
// the member's computer asks with an X25519 public key and shows a 21-digit code made from it,
// the account holder's computer checks the digits the member reads out and seals the data key
// for that key; the account service only carries the request and the sealed envelope. The
// holder's management of members passes through to the service here too.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/erro.hpp"

class Roteador;

namespace gancho {
// Sync engine, each under sincTrava with no request in between: "parPriv" of the sync state
// (empty slot or text: none); "parPriv" set and the state saved; the delivered data key (as
// cnGuardarChave protects it) put into "chave", "parPriv" emptied and the state saved.
inline std::function<std::string()> scParPriv;
inline std::function<Resultado<void>(const std::string& protegida)> scGuardarParPriv;
inline std::function<Resultado<void>(const std::string& chaveProtegida)> scGuardarChaveRecebida;
}  // namespace gancho

// Seven groups of three digits joined by blanks, made from the public key text alone.
std::string codigoChave(std::string_view pub);
// The typed text's digits (everything else dropped) are exactly the 21 of the code; compared
// without stopping at the first difference.
bool confereCodigoFim(std::string_view pub, std::string_view digitado);
// HKDF-SHA256, no salt, info = label, member public key, envelope public key: 32 bytes.
Resultado<std::string> chaveMembroKEK(std::string_view segredo, std::string_view pubMembro,
                                      std::string_view pubEnvelope);
// The 32-byte data key sealed for the member's public key text: the envelope in Base64.
Resultado<std::string> embrulharParaMembro(std::string_view chave, std::string_view pub);
// The data key out of an envelope, with the member's 32-byte private key.
Resultado<std::string> abrirDoTitular(std::string_view envelope, std::string_view privada);

// A new X25519 key pair: the 32-byte private key and the public key text.
struct ParMembro {
  std::string privada, pub;
};
Resultado<ParMembro> parMembroNovo();
// The public key text of a 32-byte private key.
Resultado<std::string> pubDaPrivada(std::string_view privada);

// The member's request: makes or reuses the key pair and answers the code.
Resultado<std::string> pedirChaveAoTitular();
struct ChaveChegou {
  bool pronta = false;
  std::string codigo;  // also on most failures
  std::optional<Erro> erro;
};
// The member's check for the envelope.
ChaveChegou chaveDoTitularChegou();

void membrosRotas(Roteador& r);
