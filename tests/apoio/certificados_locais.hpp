#pragma once
// A root of the tests' own and a server certificate for 127.0.0.1 under it, made in the process by
// the OpenSSL library: the same on Linux and on Windows, where no openssl tool can be started.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

namespace apoio {

namespace certificados_detalhe {
using Chave = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

inline bool extensao(X509* c, X509* emissor, int nid, const char* valor) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, emissor, c, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
  if (!e) return false;
  bool ok = X509_add_ext(c, e, -1) == 1;
  X509_EXTENSION_free(e);
  return ok;
}

// A certificate of `chave` for `nome`, signed by `chaveEmissor` (issuer `emissor`, or itself when
// null), good for two days.
inline Cert certificado(EVP_PKEY* chave, const char* nome, long serie, X509* emissor, EVP_PKEY* chaveEmissor,
                        bool raiz) {
  Cert c(X509_new(), X509_free);
  if (!c) return c;
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serie);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 2L * 86400);
  X509_NAME* n = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(nome), -1, -1, 0);
  X509_set_issuer_name(c.get(), emissor ? X509_get_subject_name(emissor) : n);
  X509_set_pubkey(c.get(), chave);
  X509* quem = emissor ? emissor : c.get();
  bool ok = raiz ? extensao(c.get(), quem, NID_basic_constraints, "critical,CA:TRUE") &&
                       extensao(c.get(), quem, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                       extensao(c.get(), quem, NID_subject_key_identifier, "hash")
                 : extensao(c.get(), quem, NID_basic_constraints, "CA:FALSE") &&
                       extensao(c.get(), quem, NID_subject_alt_name, "IP:127.0.0.1") &&
                       extensao(c.get(), quem, NID_authority_key_identifier, "keyid");
  if (!ok || X509_sign(c.get(), chaveEmissor, EVP_sha256()) <= 0) c.reset();
  return c;
}

inline bool gravarPem(const std::string& arquivo, X509* c, EVP_PKEY* k) {
  std::FILE* f = std::fopen(arquivo.c_str(), "wb");
  if (!f) return false;
  bool ok = c ? PEM_write_X509(f, c) == 1 : PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return std::fclose(f) == 0 && ok;
}
}  // namespace certificados_detalhe

// Writes raiz.pem and raiz.key (the root) and srv.pem and srv.key (127.0.0.1) in `pasta`, P-256
// keys; false when any step fails.
inline bool certificadosLocais(const std::string& pasta) {
  using namespace certificados_detalhe;
  Chave kRaiz(EVP_EC_gen("P-256"), EVP_PKEY_free), kSrv(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!kRaiz || !kSrv) return false;
  Cert raiz = certificado(kRaiz.get(), "raiz dos testes", 1, nullptr, kRaiz.get(), true);
  if (!raiz) return false;
  Cert srv = certificado(kSrv.get(), "127.0.0.1", 2, raiz.get(), kRaiz.get(), false);
  return srv && gravarPem(pasta + "/raiz.pem", raiz.get(), nullptr) &&
         gravarPem(pasta + "/raiz.key", nullptr, kRaiz.get()) && gravarPem(pasta + "/srv.pem", srv.get(), nullptr) &&
         gravarPem(pasta + "/srv.key", nullptr, kSrv.get());
}

}  // namespace apoio
