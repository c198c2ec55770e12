// Key id and sealed values of calendar service mode.
#include "calendar/gagenda_servico_chave.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "base/base64.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "cloud/rotulos.hpp"

namespace {
// What binds a sealed value to its account, professional and field.
std::string extra(std::string_view contaID, std::string_view prof, std::string_view campo) {
  // The cipher checks this text but the sealed value does not carry it, so gaSelar and gaAbrirSelo
  // must build it identically: a value sealed for "cal" does not open as "email".
  std::string ad = std::string(rotulo::gagendaSelo) + "|";
  ad.append(contaID).append("|").append(prof).append("|").append(campo);
  return ad;
}
}  // namespace

std::optional<std::string> gaChaveDe(std::string_view texto) {
  auto k = base64Decodificar(aparar(texto));
  // An empty text or a key of 31 bytes gives nothing, so callers also use the result to ask
  // whether a usable key exists.
  if (!k || k->size() != 32) return std::nullopt;
  return k;
}

std::string gaKid(std::string_view chave) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  HMAC(EVP_sha256(), chave.data(), int(chave.size()), reinterpret_cast<const unsigned char*>(rotulo::gagendaKid.data()),
       rotulo::gagendaKid.size(), mac, &n);
  return hexMinusculo(mac, 8);
}

Resultado<std::string> gaAbrirSelo(std::string_view chave, std::string_view contaID, std::string_view prof,
                                   std::string_view campo, std::string_view selado) {
  auto b = base64Decodificar(selado);
  if (!b) return falha("selo inválido");
  // 28 is the nonce (12) plus the tag (16), the length of a sealed empty text; it also keeps the
  // cuts at byte 12 within range.
  if (b->size() < 28) return falha("selo cortado");
  auto t = aesGCMAbrir(chave, std::string_view(*b).substr(0, 12), extra(contaID, prof, campo),
                       std::string_view(*b).substr(12));
  if (!t) return falha("selo não abre");
  return std::move(*t);
}

std::string gaSelar(std::string_view chave, std::string_view contaID, std::string_view prof, std::string_view campo,
                    std::string_view texto) {
  std::string nonce(12, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 12) != 1) std::abort();  // no entropy: never seal
  // The nonce travels unencrypted in front because gaAbrirSelo needs it back: 5 bytes of text
  // become 12 + 5 + 16 = 33 before Base64.
  return base64Codificar(nonce + aesGCMSelar(chave, nonce, extra(contaID, prof, campo), texto));
}
