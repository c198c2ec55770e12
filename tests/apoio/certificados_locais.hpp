#pragma once
// Keys and certificates made in the process by the OpenSSL library, the same on Linux and on
// Windows (where no openssl tool can be started), and written as the openssl tool would write them.
#include <gtest/gtest.h>
#include <openssl/conf.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace apoio {

using Chave = std::shared_ptr<EVP_PKEY>;
using Cert = std::shared_ptr<X509>;

// A fresh RSA 2048 or ECDSA P-256 key.
inline Chave chaveNova(const std::string& alg) {
  EVP_PKEY* k = alg == "EC" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                            : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
  EXPECT_TRUE(k) << "chave " << alg;
  return Chave(k, EVP_PKEY_free);
}

// "/C=BR/O=.../CN=..." as the openssl tool reads a subject.
inline void preencherNome(X509_NAME* n, const std::string& subj) {
  size_t i = 1;
  while (i < subj.size()) {
    size_t fim = subj.find('/', i);
    if (fim == std::string::npos) fim = subj.size();
    std::string par = subj.substr(i, fim - i);
    size_t igual = par.find('=');
    std::string valor = par.substr(igual + 1);
    EXPECT_EQ(X509_NAME_add_entry_by_txt(n, par.substr(0, igual).c_str(), MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(valor.data()), int(valor.size()), -1, 0),
              1)
        << par;
    i = fim + 1;
  }
}

// A certificate of `chave` named `subj`, issued by `ca` with `caChave` (itself when `ca` is null),
// valid from now for `dias` days, with the extensions of `secao` in the configuration text `cnf`.
// A self-signed one is a CA. No key identifiers unless the section adds them: an issuer is matched
// by its name and its key.
inline Cert emitir(EVP_PKEY* chave, const std::string& subj, X509* ca, EVP_PKEY* caChave, int dias,
                   const std::string& cnf = "", const std::string& secao = "") {
  X509* x = X509_new();
  X509_set_version(x, 2);
  unsigned char s[8];
  RAND_bytes(s, sizeof s);
  s[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(s, sizeof s, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), long(dias) * 86400);
  preencherNome(X509_get_subject_name(x), subj);
  X509_set_issuer_name(x, ca ? X509_get_subject_name(ca) : X509_get_subject_name(x));
  X509_set_pubkey(x, chave);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, ca ? ca : x, x, nullptr, nullptr, 0);
  if (!ca) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  }
  if (!secao.empty()) {
    CONF* conf = NCONF_new(nullptr);
    BIO* b = BIO_new_mem_buf(cnf.data(), int(cnf.size()));
    long linha = 0;
    EXPECT_GT(NCONF_load_bio(conf, b, &linha), 0) << "linha " << linha;
    X509V3_set_nconf(&ctx, conf);
    EXPECT_EQ(X509V3_EXT_add_nconf(conf, &ctx, secao.c_str(), x), 1) << secao;
    BIO_free(b);
    NCONF_free(conf);
  }
  EXPECT_GT(X509_sign(x, ca ? caChave : chave, EVP_sha256()), 0) << subj;
  return Cert(x, X509_free);
}

inline bool gravarPEM(const std::string& caminho, X509* c) {
  BIO* b = BIO_new_file(caminho.c_str(), "w");
  bool ok = b && PEM_write_bio_X509(b, c);
  EXPECT_TRUE(ok) << caminho;
  BIO_free(b);
  return ok;
}

inline bool gravarPEM(const std::string& caminho, EVP_PKEY* k) {
  BIO* b = BIO_new_file(caminho.c_str(), "w");
  bool ok = b && PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_TRUE(ok) << caminho;
  BIO_free(b);
  return ok;
}

// Writes raiz.pem and raiz.key (a root of the tests' own) and srv.pem and srv.key (a server
// certificate for 127.0.0.1 under it) in `pasta`, P-256 keys, good for two days; false when a
// file cannot be written (a step that fails fails the test).
inline bool certificadosLocais(const std::string& pasta) {
  const std::string cnf =
      "[raiz]\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n"
      "[srv]\nbasicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nauthorityKeyIdentifier=keyid\n";
  Chave kRaiz = chaveNova("EC"), kSrv = chaveNova("EC");
  Cert raiz = emitir(kRaiz.get(), "/CN=raiz dos testes", nullptr, nullptr, 2, cnf, "raiz");
  Cert srv = emitir(kSrv.get(), "/CN=127.0.0.1", raiz.get(), kRaiz.get(), 2, cnf, "srv");
  return gravarPEM(pasta + "/raiz.pem", raiz.get()) && gravarPEM(pasta + "/raiz.key", kRaiz.get()) &&
         gravarPEM(pasta + "/srv.pem", srv.get()) && gravarPEM(pasta + "/srv.key", kSrv.get());
}

}  // namespace apoio
