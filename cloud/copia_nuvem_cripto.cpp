#include "cloud/copia_nuvem_cripto.hpp"

#include <libdeflate.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "cloud/rotulos.hpp"
#include "base/resumo.hpp"

namespace {
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const EVP_CIPHER* aesGCM() {
  static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return c;
}

const unsigned char* u(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* u(char* p) { return reinterpret_cast<unsigned char*>(p); }

// Seals the parts one after another as one plaintext, writing ciphertext and tag at destino.
void selarPartes(std::string_view chave, std::string_view nonce, std::string_view ad,
                 std::initializer_list<std::string_view> partes, char* destino) {
  Ctx c(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0;
  bool ok = c && EVP_EncryptInit_ex2(c.get(), aesGCM(), u(chave), u(nonce), nullptr) == 1 &&
            (ad.empty() || EVP_EncryptUpdate(c.get(), nullptr, &n, u(ad), int(ad.size())) == 1);
  size_t escrito = 0;
  for (auto p : partes) {
    if (!ok || p.empty()) continue;
    ok = EVP_EncryptUpdate(c.get(), u(destino + escrito), &n, u(p), int(p.size())) == 1;
    escrito += size_t(n);
  }
  ok = ok && EVP_EncryptFinal_ex(c.get(), u(destino + escrito), &n) == 1;
  escrito += size_t(n);
  ok = ok && EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, 16, destino + escrito) == 1;
  // only memory exhaustion fails here; sealing with a broken cipher must never look like success
  if (!ok) std::abort();
}

// Level-1 compressors kept for the next call. Not thread_local: the Windows build frees a thread's
// thread_local storage before it runs their destructors, so a thread that had compressed crashed
// as it ended, calling a deleter read from freed memory.
class Compressores {
 public:
  using Ptr = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;
  Ptr tomar() {
    std::lock_guard g(compressoresTrava_);
    if (livres_.empty()) return Ptr(libdeflate_alloc_compressor(1), &libdeflate_free_compressor);
    Ptr c(livres_.back(), &libdeflate_free_compressor);
    livres_.pop_back();
    return c;
  }
  void devolver(Ptr c) {
    std::lock_guard g(compressoresTrava_);
    livres_.push_back(c.release());
  }
  ~Compressores() {
    for (auto* c : livres_) libdeflate_free_compressor(c);
  }

 private:
  std::mutex compressoresTrava_;
  std::vector<libdeflate_compressor*> livres_;
};
Compressores compressores;

// Raw DEFLATE at level 1 when the result is shorter than limite bytes; nothing otherwise.
std::optional<std::string> comprimir(std::string_view texto, size_t limite) {
  if (limite == 0) return std::nullopt;
  auto comp = compressores.tomar();
  if (!comp) return std::nullopt;
  std::string r(limite - 1, '\0');
  // libdeflate gives 0 when the result does not fit: exactly the "not worth it" case
  size_t n =
      libdeflate_deflate_compress(comp.get(), texto.data(), texto.size(), r.data(), r.size());
  compressores.devolver(std::move(comp));
  if (n == 0) return std::nullopt;
  r.resize(n);
  return r;
}

// A cheap look before compressing a large payload: level-1 DEFLATE of three 16 KiB samples
// (start, middle, end), under 2 % of a chunk past the minimum. When none of them shrinks below
// 95 %, the payload (photos, X-rays, archives) is sealed as it is; a wrong guess costs size only,
// never the format.
bool pareceComprimivel(std::string_view carga) {
  constexpr size_t amostra = 16u << 10;
  if (carga.size() < 4 * amostra) return true;
  for (size_t pos : {size_t(0), (carga.size() - amostra) / 2, carga.size() - amostra})
    if (comprimir(carga.substr(pos, amostra), amostra * 95 / 100)) return true;
  return false;
}

// Raw DEFLATE, at most cnLimiteInflar bytes of output; the rest of a longer stream is not read.
std::optional<std::string> inflar(std::string_view comprimido) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::unique_ptr<z_stream, decltype(&inflateEnd)> fim(&z, &inflateEnd);
  std::string r;
  r.resize(std::min(cnLimiteInflar, std::max<size_t>(comprimido.size() * 4, 1u << 16)));
  z.next_in = const_cast<Bytef*>(u(comprimido));
  z.avail_in = uInt(comprimido.size());
  size_t feito = 0;
  for (;;) {
    if (feito == r.size()) {
      if (r.size() == cnLimiteInflar) break;
      r.resize(std::min(cnLimiteInflar, r.size() * 2));
    }
    z.next_out = u(r.data() + feito);
    z.avail_out = uInt(r.size() - feito);
    int st = inflate(&z, Z_NO_FLUSH);
    feito = r.size() - z.avail_out;
    if (st == Z_STREAM_END) break;
    // Z_BUF_ERROR with output room left means the input ended before the stream did
    if (st != Z_OK && !(st == Z_BUF_ERROR && z.avail_out == 0)) return std::nullopt;
  }
  r.resize(feito);
  return r;
}
}  // namespace

Resultado<std::string> bytesAleatorios(size_t n) {
  std::string r(n, '\0');
  if (n > 0 && RAND_bytes(u(r.data()), int(n)) != 1)
    return falha("erro interno: o gerador de números aleatórios do sistema falhou");
  return r;
}

std::string aesGCMSelar(std::string_view chave, std::string_view nonce, std::string_view ad,
                        std::string_view texto) {
  if (chave.size() != 32 || nonce.size() != 12) std::abort();  // a programming mistake
  std::string r(texto.size() + 16, '\0');
  selarPartes(chave, nonce, ad, {texto}, r.data());
  return r;
}

std::optional<std::string> aesGCMAbrir(std::string_view chave, std::string_view nonce,
                                       std::string_view ad, std::string_view selado) {
  std::string r(selado);
  if (!aesGCMAbrirNoLugar(chave, nonce, ad, r)) return std::nullopt;
  return r;
}

bool aesGCMAbrirNoLugar(std::string_view chave, std::string_view nonce, std::string_view ad, std::string& selado,
                        size_t desde) {
  if (chave.size() != 32 || nonce.size() != 12 || selado.size() < desde + 16) return false;
  size_t n = selado.size() - desde - 16;
  auto* p = u(selado.data() + desde);
  Ctx c(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int k = 0;
  // GCM opens in place (the same buffer in and out); the tag is checked before the text is used
  bool ok = c && EVP_DecryptInit_ex2(c.get(), aesGCM(), u(chave), u(nonce), nullptr) == 1 &&
            (ad.empty() || EVP_DecryptUpdate(c.get(), nullptr, &k, u(ad), int(ad.size())) == 1) &&
            (n == 0 || EVP_DecryptUpdate(c.get(), p, &k, p, int(n)) == 1) &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, 16, p + n) == 1 &&
            EVP_DecryptFinal_ex(c.get(), p + n, &k) == 1;
  if (!ok) return false;
  selado.resize(desde + n);
  selado.erase(0, desde);
  return true;
}

Resultado<std::string> hkdfChave(std::string_view chave, std::string_view rotulo, size_t n) {
  return hkdfSal(chave, rotulo::salHKDF, rotulo, n);
}

Resultado<std::string> hkdfSal(std::string_view chave, std::string_view sal, std::string_view info, size_t n) {
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> c(kdf ? EVP_KDF_CTX_new(kdf) : nullptr,
                                                              &EVP_KDF_CTX_free);
  std::string r(n, '\0');
  char sha[] = "SHA256";
  OSSL_PARAM ps[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, sha, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(chave.data()),
                                        chave.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(sal.data()), sal.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  if (!c || EVP_KDF_derive(c.get(), u(r.data()), n, ps) != 1)
    return falha("erro interno: a derivação de chave falhou");
  return r;
}

cnSegredos::~cnSegredos() {
  OPENSSL_cleanse(dados.data(), dados.size());
  OPENSSL_cleanse(cifra.data(), cifra.size());
  OPENSSL_cleanse(nome.data(), nome.size());
}

Resultado<std::shared_ptr<const cnSegredos>> cnDerivarSegredos(std::string_view chave) {
  if (chave.size() != 32) return falha("chave de dados inválida");
  auto s = std::make_shared<cnSegredos>();
  std::memcpy(s->dados.data(), chave.data(), 32);
  auto cifra = hkdfChave(chave, rotulo::cifra, 32);
  auto nome = hkdfChave(chave, rotulo::nome, 32);
  auto gear = hkdfChave(chave, rotulo::gear, 2048);
  auto prova = hkdfChave(chave, rotulo::prova, 32);
  for (auto* r : {&cifra, &nome, &gear, &prova})
    if (!*r) return std::unexpected(r->error());
  std::memcpy(s->cifra.data(), cifra->data(), 32);
  std::memcpy(s->nome.data(), nome->data(), 32);
  for (size_t i = 0; i < 256; ++i) {
    uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = v << 8 | (unsigned char)(*gear)[8 * i + b];  // little-endian
    s->gear[i] = v;
  }
  s->prova = hexMinusculo(u(*prova), 32);
  OPENSSL_cleanse(cifra->data(), cifra->size());
  OPENSSL_cleanse(nome->data(), nome->size());
  return std::shared_ptr<const cnSegredos>(std::move(s));
}

std::string cnSegredos::idBloco(std::string_view texto) const {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> c(mac ? EVP_MAC_CTX_new(mac) : nullptr,
                                                              &EVP_MAC_CTX_free);
  char sha[] = "SHA256";
  OSSL_PARAM ps[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, sha, 0),
                     OSSL_PARAM_construct_end()};
  unsigned char d[32];
  size_t n = 0;
  if (!c || EVP_MAC_init(c.get(), nome.data(), nome.size(), ps) != 1 ||
      EVP_MAC_update(c.get(), u(texto), texto.size()) != 1 ||
      EVP_MAC_final(c.get(), d, &n, sizeof d) != 1 || n != 32)
    std::abort();  // only memory exhaustion gets here; a wrong id would pass off other content
  return hexMinusculo(d, 32);
}

Resultado<std::string> cnSegredos::cifrar(std::string_view carga, std::string_view rotuloAD) const {
  const size_t L = carga.size();
  char bandeira = 0;
  std::optional<std::string> comprimido;
  // small payloads never pay for compression; the result is kept only when it saves 5 %
  if (L > 256 && pareceComprimivel(carga)) comprimido = comprimir(carga, L * 95 / 100);
  std::string_view corpo = carga;
  if (comprimido) {
    bandeira = 1;
    corpo = *comprimido;
  }
  auto nonce = bytesAleatorios(12);
  if (!nonce) return std::unexpected(nonce.error());
  std::string r;
  // every byte is written below: no zeroing pass over a chunk-sized object first
  r.resize_and_overwrite(4 + 12 + 1 + corpo.size() + 16, [&](char* d, size_t n) {
    std::memcpy(d, rotulo::magica.data(), 4);
    std::memcpy(d + 4, nonce->data(), 12);
    std::string_view chave(reinterpret_cast<const char*>(cifra.data()), cifra.size());
    selarPartes(chave, *nonce, rotuloAD, {std::string_view(&bandeira, 1), corpo}, d + 16);
    return n;
  });
  return r;
}

Resultado<std::string> cnSegredos::decifrar(std::string_view objeto,
                                            std::string_view rotuloAD) const {
  if (objeto.size() < 33 || objeto.substr(0, 4) != rotulo::magica)
    return falha(std::string(msgBlocoEstragado));
  std::string_view chave(reinterpret_cast<const char*>(cifra.data()), cifra.size());
  auto texto = aesGCMAbrir(chave, objeto.substr(4, 12), rotuloAD, objeto.substr(16));
  if (!texto || texto->empty()) return falha(std::string(msgBlocoEstragado));
  if ((*texto)[0] == 0) {
    texto->erase(0, 1);
    return std::move(*texto);
  }
  if ((*texto)[0] == 1) {
    auto cheio = inflar(std::string_view(*texto).substr(1));
    if (cheio) return std::move(*cheio);
  }
  return falha(std::string(msgBlocoEstragado));
}

Resultado<std::string> cnSegredos::abrirBloco(std::string_view id, std::string_view objeto) const {
  auto texto = decifrar(objeto, rotulo::bloco(id));
  if (!texto) return texto;
  std::string calculado = idBloco(*texto);
  if (calculado.size() != id.size() || CRYPTO_memcmp(calculado.data(), id.data(), id.size()) != 0)
    return falha(std::string(msgBlocoEstragado));
  return texto;
}
