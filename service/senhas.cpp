/*
 * Hashes and checks passwords, makes random tokens and ids, and seals texts under a key kept on
 * disk. The random bytes come from one helper that ends the process when OpenSSL cannot supply
 * them, so no caller handles that failure. Sealing and opening share the key file, the additional
 * data and one byte layout (nonce, ciphertext, tag), so a change on one side must be matched on
 * the other.
 */
#include "service/senhas.hpp"
#include "service/limites.hpp"
#include "base/resumo.hpp"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/arquivo.hpp"
#include "base/base64.hpp"

namespace {
// OWASP's floor for Argon2id: 19 MiB, two passes, one lane.
constexpr uint32_t passes = 2, memoriaKiB = 19456, faixas = 1, tamSal = 16, tamResumo = 32;

std::string aleatorio(size_t n) {
  std::string b(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), int(n)) != 1) std::abort();
  return b;
}

// EVP_EncodeBlock pads with '=' and adds a NUL, which lands on the string's own terminator. 32
// bytes need 4 * (34 / 3) = 44 characters, and dropping one '=' leaves 43.
std::string base64URL(std::string_view b) {
  std::string s(4 * ((b.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()),
                          reinterpret_cast<const unsigned char*>(b.data()), int(b.size()));
  s.resize(size_t(n));
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}

// The static initializer runs once, and concurrent first callers wait for it. Its cost parameters
// must stay those of senhaResumo, or the two answers would differ in time.
const std::string& resumoFalso() {
  // checked when the user does not exist, so both answers cost the same
  static const std::string r = [] {
    std::string sal = aleatorio(tamSal), senha = aleatorio(16);
    std::string enc(argon2_encodedlen(passes, memoriaKiB, faixas, tamSal, tamResumo, Argon2_id), '\0');
    argon2id_hash_encoded(passes, memoriaKiB, faixas, senha.data(), senha.size(), sal.data(),
                          sal.size(), tamResumo, enc.data(), enc.size());
    return std::string(enc.c_str());
  }();
  return r;
}
}  // namespace

Resultado<std::string> senhaResumo(std::string_view senha) {
  VagaDeHash vaga;  // each computation holds 19 MiB: a burst waits in line instead
  std::string sal = aleatorio(tamSal);
  std::string enc(argon2_encodedlen(passes, memoriaKiB, faixas, tamSal, tamResumo, Argon2_id), '\0');
  int rc = argon2id_hash_encoded(passes, memoriaKiB, faixas, senha.data(), senha.size(), sal.data(),
                                 sal.size(), tamResumo, enc.data(), enc.size());
  if (rc != ARGON2_OK) return falha(std::string("argon2: ") + argon2_error_message(rc));
  return std::string(enc.c_str());
}

bool senhaConfere(std::string_view senha, const std::string& resumo) {
  const std::string& alvo = resumo.empty() ? resumoFalso() : resumo;
  VagaDeHash vaga;
  // Cost parameters and salt are read from the encoded text, so digests already stored still
  // verify after the constants above change.
  bool ok = argon2id_verify(alvo.c_str(), senha.data(), senha.size()) == ARGON2_OK;
  // A match against the dummy digest must not let anyone in.
  return ok && !resumo.empty();
}

std::string tokenNovo() { return std::string(prefixoToken) + base64URL(aleatorio(32)); }

// 32 random bytes need no salt or slow hash, and the same token must give the same digest for its
// session to be found.
std::string tokenResumo(std::string_view token) { return hexSHA256(token); }

std::string idAleatorio(size_t bytes) { return base64URL(aleatorio(bytes)); }

std::string codigoCurto() {
  static constexpr char letras[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  // 8 bytes give 11 characters, enough for six picks. Modulo 32 keeps the index inside the 32
  // letters: 'A' is 65, gives 1 and picks 'B'.
  std::string id = idAleatorio(8), r;
  for (size_t i = 0; i < 6; ++i) r += letras[static_cast<unsigned char>(id[i]) % 32];
  return r;
}

namespace {
constexpr std::string_view extraSegredo = "tavik-nuvem-segredo-v1";

// The 32-byte key of "segredos.chave", made on first use when criar.
Resultado<std::string> chaveDosSegredos(const std::string& pastaDados, bool criar) {
  static std::mutex trava;  // the key is made once, by one request
  std::string arq = pastaDados + "/segredos.chave";
  std::lock_guard g(trava);
  auto lida = lerArquivo(arq);
  if (lida && lida->size() == 32) return *lida;
  // Only an absent file may be replaced by a new key. A wrong size, another read error or criar
  // being false falls through to the failure below.
  if (criar && !lida && lida.error().tipo == TipoErro::naoExiste) {
    std::string chave = aleatorio(32);
    if (auto r = escreverAtomico(arq, chave); !r) return std::unexpected(r.error());
    return chave;
  }
  // a damaged key would seal what nobody can open again
  return falha("a chave dos segredos do serviço está ilegível ou danificada");
}

const unsigned char* u(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
}  // namespace

Resultado<std::string> selarNoServico(const std::string& pastaDados, std::string_view texto) {
  auto chave = chaveDosSegredos(pastaDados, true);
  if (!chave) return std::unexpected(chave.error());
  std::string nonce = aleatorio(12), selo(texto.size() + 16, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  auto* saida = reinterpret_cast<unsigned char*>(selo.data());
  int n = 0, fim = 0;
  // The order is fixed: additional data (null output) before the text, and the tag only after
  // Final. GCM keeps the length, so a 5-byte text fills selo[0..4] and its tag selo[5..20].
  bool ok = c && EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, u(*chave), u(nonce)) == 1 &&
            EVP_EncryptUpdate(c.get(), nullptr, &n, u(extraSegredo), int(extraSegredo.size())) == 1 &&
            EVP_EncryptUpdate(c.get(), saida, &n, u(texto), int(texto.size())) == 1 &&
            EVP_EncryptFinal_ex(c.get(), saida + n, &fim) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, 16, saida + texto.size()) == 1;
  if (!ok) return falha("não consegui selar o segredo");
  std::string bruto = nonce + selo;
  std::string b64(4 * ((bruto.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), u(bruto), int(bruto.size()));
  return "v1:" + b64;
}

Resultado<std::string> abrirNoServico(const std::string& pastaDados, std::string_view selado) {
  // A newly made key could not open an existing seal, so a missing one is an error here.
  auto chave = chaveDosSegredos(pastaDados, false);
  if (!chave) return std::unexpected(chave.error());
  auto bruto = selado.starts_with("v1:") ? base64Decodificar(selado.substr(3)) : std::nullopt;
  // 28 is the 12-byte nonce plus the 16-byte tag; exactly 28 is a sealed empty text. With 33
  // bytes, tam is 5 and the tag starts at 17.
  if (!bruto || bruto->size() < 28) return falha("segredo selado inválido");
  size_t tam = bruto->size() - 28;
  std::string texto(tam, '\0');
  std::string tag = bruto->substr(12 + tam);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0, fim = 0;
  // The tag must be set before Final, which compares it. Until that succeeds texto is unverified,
  // so it is returned only afterwards.
  bool ok = c && EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, u(*chave), u(*bruto)) == 1 &&
            EVP_DecryptUpdate(c.get(), nullptr, &n, u(extraSegredo), int(extraSegredo.size())) == 1 &&
            EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(texto.data()), &n, u(*bruto) + 12,
                              int(tam)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(texto.data()) + n, &fim) == 1;
  if (!ok) return falha("segredo selado não abriu");
  return texto;
}
