/*
 * Seals texts with AES-256-GCM under a key file of the user and opens them again. Both directions
 * get the key from chaveDoUsuario, which makes it on first use, and both rely on the same layout:
 * version byte, nonce, ciphertext, tag. Opening checks prefix, Base64, length and version before
 * it asks for the key, so a malformed text never causes a key to be made. Empty text passes
 * through both ways without a key.
 */
#include "plataforma/segredos.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/arquivo.hpp"
#include "plataforma/sistema.hpp"
#include "base/relogio.hpp"

namespace fs = std::filesystem;

namespace {
constexpr std::string_view prefixo = "dpapi:";
// Authenticated along with each secret but not stored in it; changing these bytes or the version
// makes existing secrets stop opening.
constexpr std::string_view dadosExtras = "tavik-segredo-v1";
constexpr unsigned char versao = 1;
constexpr size_t tamNonce = 12, tamTag = 16;
const char* naoAbre = "o segredo não abre com a chave deste usuário";

std::string base64(std::string_view b) {
  // Four characters for each started group of three bytes: 34 bytes give 48. EVP_EncodeBlock also
  // writes a closing zero, which lands on the string's own terminator.
  std::string s(4 * ((b.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()),
                  reinterpret_cast<const unsigned char*>(b.data()), int(b.size()));
  return s;
}

// Standard alphabet with its fill characters, nothing else.
std::optional<std::string> deBase64(std::string_view s) {
  if (s.size() % 4 != 0) return std::nullopt;
  size_t fill = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letra = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
    // A fill character may stand only in the last two places with nothing but fill after it:
    // "QQ==" and "QUI=" pass, "QQ=A" does not.
    if (c == '=' && i + 2 >= s.size() && (i + 1 == s.size() || s[i + 1] == '=')) {
      ++fill;
    } else if (!letra || fill) {
      return std::nullopt;
    }
  }
  std::string b(s.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(b.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts fill as zero bytes: "QQ==" reports 3, and taking off 2 leaves the one
  // real byte.
  b.resize(size_t(n) - fill);
  return b;
}

// The user's key, made on first use; a key another process put in place first wins.
Resultado<std::string> chaveDoUsuario() {
  std::string arq = arquivoChaveSegredos();
  // A round that creates the key does not return it; the next round reads back whatever is in
  // place, whether ours or another process's. First use thus takes two rounds.
  for (int tentativa = 0; tentativa < 3; ++tentativa) {
    auto lido = lerArquivo(arq);
    if (lido && lido->size() == 32) return *lido;
    // Only a missing file leads to a new key; any other read error is returned, so a key that
    // exists but cannot be read is not replaced.
    if (!lido && lido.error().tipo != TipoErro::naoExiste) return std::unexpected(lido.error());
    if (lido) {
      // a damaged key is kept aside, never deleted: the secrets it sealed are the user's
      std::string lado = arq + ".danificada-" + std::to_string(relogio::milis());
      if (::rename(arq.c_str(), lado.c_str()) != 0)
        return falha("a chave dos segredos está danificada: " + textoErrno(errno));
    }
    unsigned char k[32];
    if (RAND_bytes(k, sizeof k) != 1) return falha("não consegui sortear a chave dos segredos");
    fs::path pasta = fs::path(arq).parent_path();
    if (auto r = criarPasta(pasta.string()); !r) return std::unexpected(r.error());
    std::string tmp = arq + ".tmp-" + std::to_string(::getpid());
    if (auto r = escreverAtomico(tmp, std::string_view(reinterpret_cast<char*>(k), sizeof k)); !r)
      return std::unexpected(r.error());
    // link refuses to overwrite, where rename would replace a key that others may already have
    // sealed with. EEXIST therefore means another process was first, and the next round reads its
    // key.
    int e = ::link(tmp.c_str(), arq.c_str()) == 0 ? 0 : errno;
    ::unlink(tmp.c_str());
    if (e != 0 && e != EEXIST) return falha("link " + arq + ": " + textoErrno(e));
  }
  return falha("não consegui ler a chave dos segredos");
}

using Contexto = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
}  // namespace

std::string arquivoChaveSegredos() { return pastaConfigUsuario() + "/tavik/chave-segredos"; }

Resultado<std::string> guardarSegredo(const std::string& texto) {
  if (texto.empty()) return std::string();
  auto chave = chaveDoUsuario();
  if (!chave) return std::unexpected(chave.error());
  // GCM keeps the text's length, so a 5-byte secret takes 1 + 12 + 5 + 16 = 34 bytes, with the
  // ciphertext starting at offset 13.
  std::string blob(1 + tamNonce + texto.size() + tamTag, '\0');
  auto* b = reinterpret_cast<unsigned char*>(blob.data());
  b[0] = versao;
  // Drawn anew for each call: repeating a nonce under the same key breaks GCM's protection.
  if (RAND_bytes(b + 1, tamNonce) != 1) return falha("não consegui sortear o nonce do segredo");
  Contexto c(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0, fim = 0;
  // The call with a null output feeds the additional data and must precede the text; the tag
  // exists only after the final step.
  bool ok = c && EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr,
                                    reinterpret_cast<const unsigned char*>(chave->data()), b + 1) == 1 &&
            EVP_EncryptUpdate(c.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(dadosExtras.data()),
                              int(dadosExtras.size())) == 1 &&
            EVP_EncryptUpdate(c.get(), b + 1 + tamNonce, &n,
                              reinterpret_cast<const unsigned char*>(texto.data()), int(texto.size())) == 1 &&
            EVP_EncryptFinal_ex(c.get(), b + 1 + tamNonce + n, &fim) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, tamTag, b + 1 + tamNonce + texto.size()) == 1;
  OPENSSL_cleanse(chave->data(), chave->size());
  if (!ok) return falha("não consegui proteger o segredo");
  return std::string(prefixo) + base64(blob);
}

Resultado<std::string> abrirSegredo(const std::string& protegido) {
  if (protegido.empty()) return std::string();
  if (!protegido.starts_with(prefixo)) return falha("formato desconhecido");
  auto blob = deBase64(std::string_view(protegido).substr(prefixo.size()));
  if (!blob || blob->empty()) return falha("segredo corrompido");
  // Requires at least 29 bytes, which also keeps the subtraction that gives tam from wrapping
  // below zero.
  if (blob->size() < 1 + tamNonce + tamTag || (*blob)[0] != char(versao)) return falha(naoAbre);
  auto chave = chaveDoUsuario();
  if (!chave) return std::unexpected(chave.error());
  auto* b = reinterpret_cast<unsigned char*>(blob->data());
  size_t tam = blob->size() - 1 - tamNonce - tamTag;
  std::string texto(tam, '\0');
  auto* t = reinterpret_cast<unsigned char*>(texto.data());
  Contexto c(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0, fim = 0;
  // The tag is compared in the final step, so it has to be set before it.
  bool ok = c && EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr,
                                    reinterpret_cast<const unsigned char*>(chave->data()), b + 1) == 1 &&
            EVP_DecryptUpdate(c.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(dadosExtras.data()),
                              int(dadosExtras.size())) == 1 &&
            EVP_DecryptUpdate(c.get(), t, &n, b + 1 + tamNonce, int(tam)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, tamTag, b + 1 + tamNonce + tam) == 1 &&
            EVP_DecryptFinal_ex(c.get(), t + n, &fim) == 1;
  OPENSSL_cleanse(chave->data(), chave->size());
  if (!ok) {
    // Until the tag has matched, the decrypted bytes are unverified; on failure they are wiped and
    // never returned.
    OPENSSL_cleanse(texto.data(), texto.size());
    return falha(naoAbre);
  }
  return texto;
}
