/*
 * Parses armoured SSH signatures and Ed25519 public keys and verifies the one against the other.
 * lerSSHSIG strips the armour and splits the binary blob into an Sshsig; conferirLeitor then
 * hashes the content in pieces and conferirResumo checks the signature over the rebuilt signed
 * data. That proves only that the key inside the signature made it, so a caller must also ask
 * chaveEm whether that key is one it accepts. Keys travel between these functions as raw 32-byte
 * strings, without the SSH type in front.
 */
#include "cloud/sshsig.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "base/base64.hpp"
#include "base/texto.hpp"

namespace {
constexpr std::string_view tipoEd25519 = "ssh-ed25519";
constexpr std::string_view bom = "\xEF\xBB\xBF";
constexpr std::string_view inicioArmadura = "-----BEGIN SSH SIGNATURE-----";
constexpr std::string_view fimArmadura = "-----END SSH SIGNATURE-----";
constexpr size_t maxAssinatura = 8192;

// A fixed ASCII set, so the parsing doesn't change with the locale as isspace would.
bool espaco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view semBOM(std::string_view s) {
  if (s.starts_with(bom)) s.remove_prefix(bom.size());
  return s;
}

// A text between double quotes with its quotes and backslashes escaped.
std::string citado(std::string_view s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') r += '\\';
    r += c;
  }
  return r + "\"";
}

// Reads one SSH string off the front of the buffer; false when it is cut short.
bool lerString(std::string_view& buf, std::string_view& saida) {
  if (buf.size() < 4) return false;
  uint32_t n = uint32_t((unsigned char)buf[0]) << 24 | uint32_t((unsigned char)buf[1]) << 16 |
               uint32_t((unsigned char)buf[2]) << 8 | uint32_t((unsigned char)buf[3]);
  // Comparing with the bytes left after the length field, which the test above keeps from going
  // below zero, avoids adding 4 to an untrusted n, a 32-bit sum that could wrap.
  if (n > buf.size() - 4) return false;
  saida = buf.substr(4, n);
  buf.remove_prefix(4 + size_t(n));
  return true;
}

// Length of the UTF-8 sequence at the front, or 0 when it is not valid UTF-8.
size_t runaUTF8(std::string_view s) {
  // The text must not be empty, since the first byte is read at once. ASCII also gives 0, as only
  // multi-byte sequences are measured. Example: C3 A9 gives n = 2 and v = 3 from the first byte,
  // then 3 << 6 | 0x29 = 0xE9, so 2 is returned.
  auto b = [&](size_t i) { return (unsigned char)s[i]; };
  unsigned c = b(0);
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || c > 0xF4 || n > s.size()) return 0;
  unsigned v = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    v = v << 6 | (b(i) & 0x3F);
  }
  // Smallest code point for each length. It refuses overlong forms: C0 80 decodes to 0, below
  // 0x80, and gives 0.
  static const unsigned minimo[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < minimo[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  return n;
}
}  // namespace

// Example: "ssh-ed25519" has 11 bytes and is appended as 00 00 00 0B and the text, 15 bytes in
// all.
void sshPorString(std::string& buffer, std::string_view bytes) {
  uint32_t n = uint32_t(bytes.size());
  buffer += char(n >> 24);
  buffer += char(n >> 16);
  buffer += char(n >> 8);
  buffer += char(n);
  buffer.append(bytes);
}

std::string sshCurto(std::string_view valor) {
  std::string r;
  while (!valor.empty()) {
    unsigned char c = valor[0];
    size_t n = 1;
    if (c >= 32 && c <= 126) {
      r += char(c);
    } else {
      // one "?" per character: a multi-byte character is one character, a stray byte another
      if (c >= 0x80) n = std::max<size_t>(1, runaUTF8(valor));
      r += '?';
    }
    valor.remove_prefix(n);
  }
  // At this point r is pure ASCII, so cutting at 40 bytes can't split a character.
  if (r.size() > 40) r = r.substr(0, 40) + "…";
  return r;
}

Resultado<std::string> sshChaveEd25519(std::string_view blob) {
  std::string_view tipo, chave;
  if (!lerString(blob, tipo)) return falha("chave pública malformada");
  if (tipo != tipoEd25519)
    return falha("chave do tipo " + citado(sshCurto(tipo)) + ": só ssh-ed25519 é aceita");
  // Bytes after the key are refused too, so a key has just one accepted blob.
  if (!lerString(blob, chave) || chave.size() != 32 || !blob.empty())
    return falha("chave ed25519 malformada");
  return std::string(chave);
}

Resultado<std::string> lerChavePublicaSSH(std::string_view linha) {
  linha = semBOM(linha);
  std::vector<std::string_view> campos;
  // Stops after two fields, so the comment at the end of the line is never looked at.
  for (size_t i = 0; i < linha.size() && campos.size() < 2;) {
    while (i < linha.size() && espaco(linha[i])) ++i;
    size_t j = i;
    while (j < linha.size() && !espaco(linha[j])) ++j;
    if (j > i) campos.push_back(linha.substr(i, j - i));
    i = j;
  }
  if (campos.size() < 2)
    return falha("linha de chave pública incompleta (esperado: ssh-ed25519 AAAA…)");
  if (campos[0] != tipoEd25519)
    return falha("chave do tipo " + citado(sshCurto(campos[0])) + ": só ssh-ed25519 é aceita");
  auto blob = base64Decodificar(campos[1]);
  if (!blob) return falha("chave pública com base64 inválido");
  // The blob carries its own type, which is checked again there: the word in the line proves
  // nothing about the bytes.
  return sshChaveEd25519(*blob);
}

// One bad line fails the whole list instead of being skipped, so the positions callers rely on
// can't shift. The split comes first, so a ";" also ends a "#" line.
Resultado<std::vector<std::string>> lerChavesPublicasSSH(std::string_view texto) {
  std::vector<std::string> chaves;
  while (!texto.empty()) {
    size_t fim = texto.find_first_of("\n;");
    std::string linha = aparado(texto.substr(0, fim));
    texto = fim == std::string_view::npos ? std::string_view() : texto.substr(fim + 1);
    if (linha.empty() || linha.starts_with('#')) continue;
    auto chave = lerChavePublicaSSH(linha);
    if (!chave) return std::unexpected(chave.error());
    chaves.push_back(std::move(*chave));
  }
  return chaves;
}

// Rebuilds the full key blob, 15 bytes of type and 36 of key, because the fingerprint covers both.
// The 32-byte digest makes 44 Base64 characters, 43 without the "=".
std::string digitalChaveSSH(std::string_view chave) {
  std::string blob;
  sshPorString(blob, tipoEd25519);
  sshPorString(blob, chave);
  auto r = Resumidor::sha256();
  r.atualizar(blob);
  std::string b64 = base64Codificar(r.final());
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

// Owned through a shared_ptr, so copies of a Resumidor feed one and the same running hash.
struct Resumidor::Ctx {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(c); }
};

Resumidor::Resumidor(const char* alg) : ctx_(std::make_shared<Ctx>()) {
  EVP_DigestInit_ex(ctx_->c, EVP_get_digestbyname(alg), nullptr);
}
Resumidor Resumidor::sha256() { return Resumidor("SHA256"); }
Resumidor Resumidor::sha512() { return Resumidor("SHA512"); }

void Resumidor::atualizar(std::string_view bytes) {
  EVP_DigestUpdate(ctx_->c, bytes.data(), bytes.size());
}

std::string Resumidor::final() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx_->c, md, &n);
  return std::string(reinterpret_cast<char*>(md), n);
}

// Refuses anything not exactly of the expected form, at every layer: size, armour, header,
// version, fields, namespace, hash and key type. Nothing is verified yet; a returned Sshsig is
// only well formed.
Resultado<Sshsig> lerSSHSIG(std::string_view dados, std::string_view ns) {
  if (dados.size() > maxAssinatura) return falha("assinatura grande demais");
  dados = semBOM(dados);
  size_t ini = dados.find(inicioArmadura);
  // A missing begin marker makes fim npos as well, so the one test below covers both markers.
  size_t fim = ini == std::string_view::npos ? ini : dados.find(fimArmadura, ini + inicioArmadura.size());
  if (fim == std::string_view::npos)
    return falha("não é uma assinatura do ssh-keygen (falta -----BEGIN SSH SIGNATURE-----)");
  if (!aparado(dados.substr(0, ini)).empty() || !aparado(dados.substr(fim + fimArmadura.size())).empty())
    return falha("texto a mais em volta da assinatura");

  std::string b64;
  for (char c : dados.substr(ini + inicioArmadura.size(), fim - ini - inicioArmadura.size()))
    if (!espaco(c)) b64 += c;
  auto blobDec = base64Decodificar(b64);
  if (!blobDec) return falha("assinatura com base64 inválido");
  std::string_view blob = *blobDec;

  if (blob.size() < 6 || !blob.starts_with("SSHSIG")) return falha("assinatura sem o cabeçalho SSHSIG");
  blob.remove_prefix(6);
  // Version 1 as a big-endian number. The explicit length is needed because the literal starts
  // with zero bytes, where a plain C string would end.
  if (blob.size() < 4 || blob.substr(0, 4) != std::string_view("\0\0\0\1", 4))
    return falha("versão de assinatura desconhecida");
  blob.remove_prefix(4);

  // Views into blobDec, in the order the fields stand in the blob. They die with this function,
  // which is why the result copies them into strings.
  std::string_view chaveBlob, nsLido, reservado, hashAlg, assinBlob;
  for (auto* s : {&chaveBlob, &nsLido, &reservado, &hashAlg, &assinBlob})
    if (!lerString(blob, *s)) return falha("assinatura truncada ou malformada");
  if (!blob.empty()) return falha("assinatura com dados a mais");

  auto chave = sshChaveEd25519(chaveBlob);
  if (!chave) return std::unexpected(chave.error());
  // Without this test a signature made with the same key for another purpose would be accepted
  // here.
  if (nsLido != ns)
    return falha("assinatura feita para outro uso (-n " + sshCurto(nsLido) + "; o certo é -n " +
                 std::string(ns) + ")");
  // Keeps novoResumo right: it takes whatever isn't "sha256" for SHA-512.
  if (hashAlg != "sha512" && hashAlg != "sha256")
    return falha("resumo " + citado(sshCurto(hashAlg)) + " não aceito (só sha512 ou sha256)");

  std::string_view tipo, assin;
  if (!lerString(assinBlob, tipo) || tipo != tipoEd25519) return falha("assinatura que não é ed25519");
  if (!lerString(assinBlob, assin) || assin.size() != 64 || !assinBlob.empty())
    return falha("assinatura ed25519 malformada");

  return Sshsig{std::move(*chave), std::string(nsLido), std::string(reservado), std::string(hashAlg),
                std::string(assin)};
}

Resumidor Sshsig::novoResumo() const {
  return hashAlg == "sha256" ? Resumidor::sha256() : Resumidor::sha512();
}

// The signed data is not the blob: it has no version and no key, and ends in the digest of the
// content. It must match what the signer built byte for byte, hence the reserved field is put back
// as read.
Resultado<void> Sshsig::conferirResumo(std::string_view resumo) const {
  std::string assinado = "SSHSIG";
  sshPorString(assinado, namespace_);
  sshPorString(assinado, reservado);
  sshPorString(assinado, hashAlg);
  sshPorString(assinado, resumo);

  bool ok = false;
  EVP_PKEY* k = chave.size() == 32
                    ? EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                  reinterpret_cast<const unsigned char*>(chave.data()), 32)
                    : nullptr;
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so OpenSSL wants a null digest here and the whole message in one
  // call.
  if (k && c && assin.size() == 64 && EVP_DigestVerifyInit(c, nullptr, nullptr, nullptr, k) == 1)
    ok = EVP_DigestVerify(c, reinterpret_cast<const unsigned char*>(assin.data()), assin.size(),
                          reinterpret_cast<const unsigned char*>(assinado.data()), assinado.size()) == 1;
  // Both free functions accept null, so a failed allocation or a key of the wrong size needs no
  // path of its own.
  EVP_MD_CTX_free(c);
  EVP_PKEY_free(k);
  if (!ok) return falha("a assinatura não confere com o arquivo (arquivo diferente do assinado)");
  return {};
}

// Reads in pieces of 64 KiB, so a large file never has to fit in memory. A read error is passed on
// as it is and isn't reported as a bad signature.
Resultado<void> Sshsig::conferirLeitor(const LeitorBytes& leitor) const {
  auto r = novoResumo();
  char buf[65536];
  for (;;) {
    auto n = leitor(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    r.atualizar(buf, *n);
  }
  return conferirResumo(r.final());
}

// Goes through the whole list even after a match, so the time taken doesn't tell which key
// matched.
bool Sshsig::chaveEm(const std::vector<std::string>& chaves) const {
  bool achou = false;
  for (const auto& k : chaves)
    if (k.size() == 32 && chave.size() == 32 && CRYPTO_memcmp(k.data(), chave.data(), 32) == 0)
      achou = true;
  return achou;
}

// The reader keeps a view, not a copy: the bytes must outlive it. Each call moves the view
// forward, so a reader serves for one pass.
LeitorBytes leitorDe(std::string_view bytes) {
  return [bytes](char* p, size_t n) mutable -> Resultado<size_t> {
    size_t k = std::min(n, bytes.size());
    std::copy_n(bytes.data(), k, p);
    bytes.remove_prefix(k);
    return k;
  };
}
