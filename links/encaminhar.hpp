#pragma once
// Referral cards: the secure link a referring colleague sends patients through, its sealed header
// at the vendor's service, and the file "Encaminhar/encaminhar.json" that keeps the cards and the
// referrals received through them. Records stay JSON objects in the file's own member order.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/despertador.hpp"
#include "base/erro.hpp"
#include "base/json.hpp"
#include "base/trava_ordenada.hpp"

typedef struct evp_pkey_st EVP_PKEY;

// Guards every read-modify-write of "encaminhar.json".
extern TravaOrdenada encTrava;
// Wakes the referral poll; a wake while one is pending counts once.
extern Despertador encAcordar;

struct EncArquivo {
  std::vector<ojson> links;      // cards
  std::vector<ojson> recebidos;  // received referrals
};

std::string pastaEncaminhar();  // "Encaminhar" of the open data folder
std::string arqEncaminhar();
// A missing, unreadable or malformed file reads as two empty lists. Takes no lock: the file is
// always replaced whole.
EncArquivo encLer();
Resultado<void> encGravar(const EncArquivo& a);

// A failure of this computer (the card's key does not open here, a file could not be written):
// the Erro carries it as its detail and keeps the wrapped error's text and cause.
struct errEncLocal {};
Erro erroEncLocal(const Erro& causa);

// "^[A-Za-z0-9_-]{22}$": every id from the page or the service passes it before any path join.
bool encIdValido(std::string_view id);
// 16 random bytes as unpadded base64url.
Resultado<std::string> encNovoId();

// White space runs become one space, trimmed, cut to n code points.
std::string encTexto(std::string_view texto, size_t n);
// "nome" and "sub" (non-blank texts, 120 characters) and "logo" (an image data text shorter than
// 120 KiB); nothing else.
ojson encClinica(const json& clinica);

// AES-256-GCM for the secure links: 12-byte nonce, 16-byte tag; a key of another length fails.
class formCifra {
 public:
  explicit formCifra(std::string chave) : chave_(std::move(chave)) {}
  Resultado<std::string> selar(std::string_view nonce, std::string_view ad, std::string_view texto) const;
  Resultado<std::string> abrir(std::string_view nonce, std::string_view ad, std::string_view selado) const;

 private:
  std::string chave_;
};

using ChaveEC = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
// The card's P-256 private key, or an errEncLocal (made on another computer or Windows user).
Resultado<ChaveEC> encPriv(const ojson& cartao);
// service + "/e/" + id + "#" + the link key in base64url; empty when the key does not open here.
std::string encLink(const ojson& cartao);

// Creates a card: keys, sealed header at the service, then the file. The card and its link.
Resultado<std::pair<ojson, std::string>> encCriar(const std::string& colega, const std::string& tel,
                                                 const std::string& cro, bool avisar, const json& clinica,
                                                 const std::string& dentista);
Resultado<void> encAtualizar(const std::string& id, const std::string& colega, const std::string& tel,
                             const std::string& cro, bool avisar, const json& clinica,
                             const std::string& dentista);
// "apagar" concludes a received referral, "desativar" starts a card's deactivation; whether
// anything changed.
bool encMarcar(const std::string& id, std::string_view acao);
// Ends a confirmed opt-in whose number no longer has the card number's key.
void encAceiteConferirTel(ojson& cartao, const std::string& por);

// Read by the WhatsApp queue.
std::optional<ojson> encCartaoDoEnvio(std::string_view envio);
std::optional<ojson> encCartaoDoTel(std::string_view telefone);
std::optional<ojson> encCartaoAceito(std::string_view telefone);
bool encTemImagens(const std::string& envio);
int encAceiteDesfazer(const std::string& chave, const std::string& por);

// A text member, empty when absent or of another type.
std::string encTxt(const ojson& j, const char* nome);
// Now in UTC, RFC 3339 with seconds.
std::string encAgora();
