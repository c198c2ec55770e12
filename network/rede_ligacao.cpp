/*
 * Turns a short pairing code into proofs that two computers can compare without sending the code.
 * novoCodigo draws it, chaveLigacao stretches it into a key tied to a context, and provaLigacao
 * signs the exchanged values with that key; hex64 and mesmoSegredo check what arrives. No function
 * keeps state, so equal inputs give both sides equal proofs.
 */
#include "network/rede_ligacao.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/resumo.hpp"
#include "cloud/rotulos.hpp"

namespace {
// Bytes from 234 (9 × 26) up would favour the first symbols.
constexpr unsigned limiteUniforme = 9 * ligacaoAlfabeto.size();
}  // namespace

std::string hashChave(std::string_view texto) { return hexSHA256(texto); }

std::string digital(std::string_view bytes) { return hexSHA256(bytes); }

Resultado<std::string> novoCodigo() {
  std::string codigo;
  unsigned char bloco[32];
  while (codigo.size() < 12) {
    if (RAND_bytes(bloco, sizeof bloco) != 1)
      return falha("não consegui sortear o código de ligação (fonte aleatória do sistema)");
    for (unsigned char b : bloco) {
      if (codigo.size() == 12) break;
      // Byte 30 gives 30 % 26 = 4, the symbol F. A block may run out before 12 symbols because of
      // the skipped bytes; the outer loop then draws 32 more.
      if (b < limiteUniforme) codigo += ligacaoAlfabeto[b % ligacaoAlfabeto.size()];
    }
  }
  OPENSSL_cleanse(bloco, sizeof bloco);
  return codigo;
}

Resultado<std::string> chaveLigacao(std::string_view codigo, std::string_view contexto) {
  // Hashing label and context together gives a salt of fixed length that changes with the context,
  // so one code yields different keys for different certificates.
  std::string entrada = std::string(rotulo::ligacaoChave).append(contexto);
  unsigned char sal[32];
  unsigned int n = 0;
  if (EVP_Digest(entrada.data(), entrada.size(), sal, &n, EVP_sha256(), nullptr) != 1)
    return falha("não consegui derivar a chave de ligação (SHA-256)");
  std::string chave(32, '\0');
  int r = argon2id_hash_raw(2, 19456, 1, codigo.data(), codigo.size(), sal, sizeof sal, chave.data(),
                            chave.size());
  if (r != ARGON2_OK)
    return falha(std::string("não consegui derivar a chave de ligação: ") + argon2_error_message(r));
  return chave;
}

std::string provaLigacao(std::string_view chave, std::string_view rotulo, std::string_view primeiro,
                         std::string_view segundo, std::string_view terceiro) {
  std::string dados;
  dados.reserve(rotulo.size() + primeiro.size() + segundo.size() + terceiro.size() + 2);
  dados.append(rotulo).append(primeiro).append("|").append(segundo).append("|").append(terceiro);
  return hexHMACSHA256(chave, dados);  // empty on a library failure: matches no proof
}

bool hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool mesmoSegredo(std::string_view a, std::string_view b) {
  // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both texts.
  return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
