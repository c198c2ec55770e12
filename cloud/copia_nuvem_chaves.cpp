/*
 * Wraps a data key under two texts, a password and a recovery key, so that either one opens it.
 * cnNovasChaves seals the same key twice through cnEmbrulhar, which draws a fresh salt and nonce,
 * derives a key with Argon2id in cnKEK and seals with AES-GCM. cnChaves::abrir goes the way back
 * through cnDesembrulhar. Salt, nonce and derivation parameters travel with each wrapping in the
 * JSON form, so opening one needs only the right text.
 */
#include "cloud/copia_nuvem_chaves.hpp"

#include <argon2.h>
#include <openssl/crypto.h>

#include "base/base64.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "cloud/rotulos.hpp"
#include "base/relogio.hpp"

namespace {
constexpr std::string_view alfabeto = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kdfArgon = "argon2id";
// Also what cnKEK falls back to: new values here would change the key derived for wrappings with
// out-of-range parameters.
constexpr uint32_t tPadrao = 3, mPadrao = 65536;
constexpr uint8_t pPadrao = 4;

Erro formatoDesconhecido() { return Erro("formato de chave desconhecido"); }
}  // namespace

ojson cnEmbrulhoJSON(const cnEmbrulho& e) {
  return ojson{{"kdf", e.kdf}, {"t", e.t},         {"m", e.m},        {"p", e.p},
               {"sal", e.sal}, {"nonce", e.nonce}, {"chave", e.chave}};
}

Resultado<cnEmbrulho> cnEmbrulhoDeJSON(const json& j) {
  cnEmbrulho e;
  // Null gives an empty wrapping and no error; cnDesembrulhar later refuses it because its kdf is
  // empty.
  if (j.is_null()) return e;
  if (!j.is_object() || !membro(j, "kdf", e.kdf) || !membro(j, "t", e.t) || !membro(j, "m", e.m) ||
      !membro(j, "p", e.p) || !membro(j, "sal", e.sal) || !membro(j, "nonce", e.nonce) ||
      !membro(j, "chave", e.chave))
    return std::unexpected(formatoDesconhecido());
  return e;
}

ojson cnChavesJSON(const cnChaves& c) {
  return ojson{{"formato", c.formato},
               {"versao", c.versao},
               {"criada", c.criada},
               {"senha", cnEmbrulhoJSON(c.senha)},
               {"recuperacao", cnEmbrulhoJSON(c.recuperacao)}};
}

Resultado<cnChaves> cnChavesDeJSON(const json& j) {
  cnChaves c;
  if (!j.is_object() || !membro(j, "formato", c.formato) || !membro(j, "versao", c.versao) || c.versao < 0 ||
      !membro(j, "criada", c.criada))
    return std::unexpected(formatoDesconhecido());
  // An absent member reads as null, so a file with only one of the two wrappings still loads.
  auto senha = cnEmbrulhoDeJSON(j.value("senha", json()));
  auto rec = cnEmbrulhoDeJSON(j.value("recuperacao", json()));
  if (!senha || !rec) return std::unexpected(formatoDesconhecido());
  c.senha = std::move(*senha);
  c.recuperacao = std::move(*rec);
  return c;
}

Resultado<std::string> cnKEK(std::string_view senha, const cnEmbrulho& e) {
  // Example: t=3, m=4096, p=4 has m under 8192, so the derivation runs with 3, 65536, 4.
  uint32_t t = e.t, m = e.m, p = e.p;
  // one value out of range means the wrapping was not made by us: all three fall back together
  if (t == 0 || t > 20 || m < 8192 || m > 1048576 || p == 0 || p > 16) {
    t = tPadrao;
    m = mPadrao;
    p = pPadrao;
  }
  auto sal = base64Decodificar(e.sal);
  if (!sal) return falha("o sal da chave não é Base64");  // such a wrapping opens with nothing
  std::string kek(32, '\0');
  int r = argon2id_hash_raw(t, m, p, senha.data(), senha.size(), sal->data(), sal->size(),
                            kek.data(), kek.size());
  if (r != ARGON2_OK)
    return falha(std::string("não consegui derivar a chave da senha: ") + argon2_error_message(r));
  return kek;
}

Resultado<cnEmbrulho> cnEmbrulhar(std::string_view chave, std::string_view senha) {
  cnEmbrulho e{std::string(kdfArgon), tPadrao, mPadrao, pPadrao, "", "", ""};
  auto sal = bytesAleatorios(16);
  auto nonce = bytesAleatorios(12);
  if (!sal) return std::unexpected(sal.error());
  if (!nonce) return std::unexpected(nonce.error());
  e.sal = base64Codificar(*sal);
  // e.sal has to be set by now: cnKEK takes salt and parameters from e.
  auto kek = cnKEK(senha, e);
  if (!kek) return std::unexpected(kek.error());
  e.nonce = base64Codificar(*nonce);
  e.chave = base64Codificar(aesGCMSelar(*kek, *nonce, rotulo::embrulho, chave));
  OPENSSL_cleanse(kek->data(), kek->size());
  return e;
}

Resultado<std::string> cnDesembrulhar(std::string_view senha, const cnEmbrulho& e) {
  if (e.kdf != kdfArgon || e.chave.empty()) return std::unexpected(formatoDesconhecido());
  auto nonce = base64Decodificar(e.nonce);
  auto selada = base64Decodificar(e.chave);
  // Checked before the derivation, so a wrapping damaged here costs no Argon2 run.
  if (!nonce || !selada || nonce->size() != 12) return falha("chave estragada");
  auto kek = cnKEK(senha, e);
  if (!kek) return falha("chave errada");
  auto chave = aesGCMAbrir(*kek, *nonce, rotulo::embrulho, *selada);
  OPENSSL_cleanse(kek->data(), kek->size());
  if (!chave || chave->size() != 32) return falha("chave errada");
  return std::move(*chave);
}

Resultado<std::string> cnNovaRecuperacao() {
  auto b = bytesAleatorios(24);
  if (!b) return b;
  std::string r;
  for (size_t i = 0; i < 24; ++i) {
    if (i > 0 && i % 4 == 0) r += '-';
    // 32 divides 256, so the low five bits pick each character evenly, and 24 of them hold 120
    // bits. A byte of 42 gives 42 & 31 = 10, the letter C.
    r += alfabeto[(unsigned char)(*b)[i] & 31];
  }
  return r;
}

std::optional<std::string> cnNormRecuperacao(std::string_view texto) {
  std::string r;
  for (char c : texto) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-') continue;
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // An excluded character such as 0 or O refuses the whole text; it is not mapped to a
    // look-alike.
    if (alfabeto.find(c) == std::string_view::npos) return std::nullopt;
    r += c;
  }
  if (r.size() != 24) return std::nullopt;
  return r;
}

Resultado<cnChaves> cnNovasChaves(std::string_view chave, std::string_view senha,
                                  std::string_view recuperacao) {
  // The normal form is what gets wrapped, and abrir normalises too, so dashes, spaces and letter
  // case do not matter when the key is typed.
  auto norm = cnNormRecuperacao(recuperacao);
  if (!norm) return falha("chave de recuperação inválida");
  cnChaves c{
      std::string(rotulo::formatoChaves), 1, textoRFC3339(relogio::agoraSistema(), false), {}, {}};
  auto s = cnEmbrulhar(chave, senha);
  if (!s) return std::unexpected(s.error());
  auto r = cnEmbrulhar(chave, *norm);
  if (!r) return std::unexpected(r.error());
  c.senha = std::move(*s);
  c.recuperacao = std::move(*r);
  return c;
}

Resultado<std::string> cnChaves::abrir(std::string_view texto) const {
  // The password is tried exactly as typed. Only a text shaped like a recovery key can cost a
  // second derivation.
  if (auto k = cnDesembrulhar(texto, senha)) return k;
  if (auto norm = cnNormRecuperacao(texto))
    if (auto k = cnDesembrulhar(*norm, recuperacao)) return k;
  return falha("chave errada");
}
