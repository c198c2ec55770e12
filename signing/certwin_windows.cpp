// Windows' side of the device certificates: the current user's personal store ("MY"), where
// tokens, smart cards, cloud certificates' apps and software keys all show up. A key behind a CNG
// key storage provider signs through NCrypt; one kept by an older CryptoAPI provider through it.
#include <windows.h>
// windows.h above first: these need its types
#include <ncrypt.h>
#include <wincrypt.h>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "base/mingw/utf16.hpp"
#include "base/tarefas.hpp"
#include "signing/certwin.hpp"

namespace {

constexpr size_t maxCertificados = 2000;
constexpr DWORD chaveCNG = CERT_NCRYPT_KEY_SPEC;

Erro cwErro(DWORD codigo) { return novoErroCert(tipoErroWindows(codigo), codigo); }

// The personal store, closed when the value goes.
struct LojaMY {
  HCERTSTORE h = nullptr;
  ~LojaMY() {
    if (h) CertCloseStore(h, 0);
  }
};

Resultado<void> abrirMY(LojaMY& l) {
  l.h = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
                      L"MY");
  if (!l.h) return falha("não consegui abrir os certificados do Windows (Pessoal): " + textoErroWindows(GetLastError()));
  return {};
}

struct Provedor {
  bool comChave = false;
  std::string nome;
};

// The provider of the key linked to the certificate; none when no key is linked.
Provedor provedor(PCCERT_CONTEXT c) {
  DWORD n = 0;
  if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n) || n < 48 || n > 65536) return {};
  std::vector<uint64_t> buf((n + 7) / 8);  // aligned for the pointers inside
  if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &n)) return {};
  auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buf.data());
  return {true, info->pwszProvName ? estreito(info->pwszProvName) : ""};
}

Resultado<sign::Certificado> copiarCert(PCCERT_CONTEXT c) {
  if (!c->pbCertEncoded || c->cbCertEncoded < 1 || c->cbCertEncoded > 1048576) return falha("certificado vazio");
  const unsigned char* p = c->pbCertEncoded;
  X509* x = d2i_X509(nullptr, &p, long(c->cbCertEncoded));
  if (!x) return falha("certificado ilegível");
  return sign::adotarCertificado(x);
}

// The issuers Windows knows without going to the network, in order; empty when it builds none.
std::vector<sign::Certificado> cadeia(PCCERT_CONTEXT c, X509* proprio) {
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT ch = nullptr;
  std::vector<sign::Certificado> r;
  if (!CertGetCertificateChain(nullptr, c, nullptr, nullptr, &para, CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr,
                               &ch) ||
      !ch)
    return r;
  if (ch->cChain >= 1 && ch->cChain <= 16 && ch->rgpChain[0]->cElement <= 16) {
    const CERT_SIMPLE_CHAIN* s = ch->rgpChain[0];
    for (DWORD i = 0; i < s->cElement; ++i) {
      auto x = copiarCert(s->rgpElement[i]->pCertContext);
      if (x && X509_cmp(x->get(), proprio) != 0) r.push_back(*x);
    }
  }
  CertFreeCertificateChain(ch);
  return r;
}

// The hash's names for CNG and CryptoAPI, and its digest size; none for a hash neither signs.
struct Hash {
  const wchar_t* cng;
  ALG_ID capi;
  int tamanho;
};
const Hash* hashDe(const std::string& nome) {
  static const std::pair<const char*, Hash> hashes[] = {{"SHA1", {L"SHA1", CALG_SHA1, 20}},
                                                        {"SHA256", {L"SHA256", CALG_SHA_256, 32}},
                                                        {"SHA384", {L"SHA384", CALG_SHA_384, 48}},
                                                        {"SHA512", {L"SHA512", CALG_SHA_512, 64}}};
  std::string n = nome;
  std::erase(n, '-');
  for (auto& ch : n) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  for (auto& [k, h] : hashes)
    if (n == k) return &h;
  return nullptr;
}

// The private key of one opened certificate, acquired at its first signature.
class cwChave {
 public:
  cwChave(PCCERT_CONTEXT ctx, size_t tamanho) : ctx_(ctx), tamanho_(tamanho) {}

  Resultado<std::string> assinar(const std::string& resumo, const sign::OpcoesAssinatura& o) {
    std::lock_guard l(mu_);
    if (!ctx_) return std::unexpected(novoErroCert("nao-achado", 0));
    if (!aberta_)
      if (auto a = abrir(); !a) return std::unexpected(a.error());
    auto r = spec_ == chaveCNG ? assinarCNG(resumo, o) : assinarCAPI(resumo, o);
    // a key that went away is acquired again at the next signature
    if (!r)
      if (const erroCert* e = erroComo<erroCert>(r.error());
          e && (e->tipo == "ausente" || e->tipo == "programa" || e->tipo == "nao-achado"))
        fechar();
    return r;
  }

  // For good: the key and the certificate's context.
  void liberar() {
    std::lock_guard l(mu_);
    fechar();
    if (ctx_) CertFreeCertificateContext(ctx_);
    ctx_ = nullptr;
  }

 private:
  std::mutex mu_;
  PCCERT_CONTEXT ctx_;
  size_t tamanho_;
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h_ = 0;
  DWORD spec_ = 0;
  bool liberar_ = false, aberta_ = false;

  // Neither cached nor silent: the provider may ask for its PIN or approval here.
  Resultado<void> abrir() {
    BOOL liberar = FALSE;
    if (!CryptAcquireCertificatePrivateKey(ctx_, CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG, nullptr, &h_, &spec_, &liberar))
      return std::unexpected(cwErro(GetLastError()));
    liberar_ = liberar != FALSE;
    aberta_ = true;
    return {};
  }

  void fechar() {
    if (aberta_ && liberar_) {
      if (spec_ == chaveCNG)
        NCryptFreeObject(h_);
      else
        CryptReleaseContext(h_, 0);
    }
    h_ = 0;
    liberar_ = aberta_ = false;
  }

  Resultado<std::string> assinarCNG(const std::string& resumo, const sign::OpcoesAssinatura& o) {
    const Hash* hash = hashDe(o.hash);
    if (!hash || resumo.empty()) return std::unexpected(novoErroCert("nao-aceita", 0));
    std::string sig(tamanho_, '\0');
    BCRYPT_PKCS1_PADDING_INFO pkcs1{hash->cng};
    BCRYPT_PSS_PADDING_INFO pss{hash->cng, 0};
    void* padding = &pkcs1;
    DWORD flags = BCRYPT_PAD_PKCS1;
    if (o.pss) {
      // -1 (the digest's size) and -2 (automatic) both sign with a salt of the digest's size
      if (o.sal < -2) return std::unexpected(novoErroCert("nao-aceita", 0));
      pss.cbSalt = ULONG(o.sal < 0 ? hash->tamanho : o.sal);
      padding = &pss;
      flags = BCRYPT_PAD_PSS;
    }
    DWORD n = 0;
    SECURITY_STATUS s =
        NCryptSignHash(h_, padding, reinterpret_cast<BYTE*>(const_cast<char*>(resumo.data())), DWORD(resumo.size()),
                       reinterpret_cast<BYTE*>(sig.data()), DWORD(sig.size()), &n, flags);
    if (s != 0) return std::unexpected(cwErro(DWORD(s)));
    if (n == 0 || n > tamanho_) return std::unexpected(novoErroCert("outro", 0));
    sig.resize(n);
    return sig;
  }

  // PKCS #1 v1.5 only; CryptoAPI writes the signature least significant byte first.
  Resultado<std::string> assinarCAPI(const std::string& resumo, const sign::OpcoesAssinatura& o) {
    const Hash* hash = hashDe(o.hash);
    if (o.pss || !hash || resumo.empty()) return std::unexpected(novoErroCert("nao-aceita", 0));
    HCRYPTHASH hh = 0;
    if (!CryptCreateHash(h_, hash->capi, 0, 0, &hh)) return std::unexpected(cwErro(GetLastError()));
    std::string sig(tamanho_, '\0');
    DWORD n = DWORD(sig.size());
    bool ok = CryptSetHashParam(hh, HP_HASHVAL, reinterpret_cast<const BYTE*>(resumo.data()), 0) &&
              CryptSignHashW(hh, spec_, nullptr, 0, reinterpret_cast<BYTE*>(sig.data()), &n);
    DWORD erro = ok ? 0 : GetLastError();
    CryptDestroyHash(hh);
    if (!ok) return std::unexpected(cwErro(erro));
    if (n == 0 || n > tamanho_) return std::unexpected(novoErroCert("outro", 0));
    sig.resize(n);
    std::reverse(sig.begin(), sig.end());
    return sig;
  }
};

bool sha1Hex(const std::string& texto, CRYPT_HASH_BLOB& blob, BYTE (&bytes)[20]) {
  if (texto.size() != 40) return false;
  for (size_t i = 0; i < 20; ++i) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(texto.data() + 2 * i, texto.data() + 2 * i + 2, v, 16);
    if (ec != std::errc() || p != texto.data() + 2 * i + 2) return false;
    bytes[i] = BYTE(v);
  }
  blob = {20, bytes};
  return true;
}

class lojaWindows : public lojaCertificados {
 public:
  Resultado<std::shared_ptr<certWin>> abrir(const std::string& sha1) override {
    BYTE bytes[20];
    CRYPT_HASH_BLOB blob;
    if (!sha1Hex(sha1, blob, bytes)) return std::unexpected(novoErroCert("nao-achado", 0));
    LojaMY my;
    if (auto a = abrirMY(my); !a) return std::unexpected(a.error());
    PCCERT_CONTEXT ctx = CertFindCertificateInStore(my.h, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                    CERT_FIND_SHA1_HASH, &blob, nullptr);
    if (!ctx) return std::unexpected(novoErroCert("nao-achado", 0));
    auto recusar = [ctx](Erro e) {
      CertFreeCertificateContext(ctx);
      return std::unexpected(std::move(e));
    };
    auto cert = copiarCert(ctx);
    if (!cert) return recusar(novoErroCert("nao-achado", 0));
    Provedor p = provedor(ctx);
    if (!p.comChave)
      return recusar(Erro("Este certificado está no Windows sem a chave privada (só a parte pública): não serve "
                          "para assinar."));
    if (EVP_PKEY_get_base_id(X509_get0_pubkey(cert->get())) != EVP_PKEY_RSA)
      return recusar(novoErroCert("nao-aceita", 0));
    size_t tamanho = size_t(EVP_PKEY_get_bits(X509_get0_pubkey(cert->get())) + 7) / 8;
    auto chave = std::make_shared<cwChave>(ctx, tamanho);
    auto w = std::make_shared<certWin>();
    w->cert = *cert;
    w->cadeia = cadeia(ctx, cert->get());
    w->provedor = p.nome;
    w->signer = std::make_shared<signerWin>(
        X509_get0_pubkey(cert->get()),
        [chave](std::string resumo, sign::OpcoesAssinatura o) { return chave->assinar(resumo, o); });
    // a signature under way holds the key: the release waits for it away from the caller
    w->fechar = [chave] { emSegundoPlano("certificado", [chave](std::stop_token) { chave->liberar(); }); };
    return w;
  }

  Resultado<std::vector<std::shared_ptr<certWin>>> listar() override {
    LojaMY my;
    if (auto a = abrirMY(my); !a) return std::unexpected(a.error());
    std::vector<std::shared_ptr<certWin>> r;
    PCCERT_CONTEXT c = nullptr;
    size_t vistos = 0;
    while (vistos < maxCertificados && (c = CertEnumCertificatesInStore(my.h, c))) {
      ++vistos;
      Provedor p = provedor(c);
      if (!p.comChave) continue;
      auto cert = copiarCert(c);
      if (!cert) continue;
      auto w = std::make_shared<certWin>();
      w->cert = *cert;
      w->provedor = p.nome;
      r.push_back(std::move(w));
    }
    if (c) CertFreeCertificateContext(c);
    return r;
  }
};

}  // namespace

std::shared_ptr<lojaCertificados> lojaDoSistema() { return std::make_shared<lojaWindows>(); }
