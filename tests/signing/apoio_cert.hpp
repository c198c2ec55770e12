#pragma once
// Certificates made in this process with the OpenSSL library, once per test binary: an
// ICP-Brasil test root, leaves with the ICP-Brasil otherNames in several string types, an ECDSA
// leaf, and A1 files in the AES and the legacy RC2 forms. Written as PEM and PKCS #12 files, as
// the openssl tool would write them, for the tests that hand files to the program.
#include <gtest/gtest.h>
#include <openssl/conf.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pades/sign/sign.hpp"
#include "tests/apoio/pasta_execucao.hpp"

namespace apoio_cert {

using Chave = std::shared_ptr<EVP_PKEY>;

inline void gravar(const std::string& caminho, std::string_view dados) {
  std::ofstream(caminho, std::ios::binary).write(dados.data(), std::streamsize(dados.size()));
}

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
// A self-signed one is a CA. No key identifiers: an issuer is matched by its name and its key.
inline sign::Certificado emitir(EVP_PKEY* chave, const std::string& subj, X509* ca, EVP_PKEY* caChave, int dias,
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
  return sign::adotarCertificado(x);
}

inline void gravarPEM(const std::string& caminho, X509* c) {
  BIO* b = BIO_new_file(caminho.c_str(), "w");
  EXPECT_TRUE(b && PEM_write_bio_X509(b, c)) << caminho;
  BIO_free(b);
}

inline void gravarPEM(const std::string& caminho, EVP_PKEY* k) {
  BIO* b = BIO_new_file(caminho.c_str(), "w");
  EXPECT_TRUE(b && PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr)) << caminho;
  BIO_free(b);
}

// An A1 file (PKCS #12) with the password, and the root beside the certificate when given: AES
// with a SHA-256 MAC, or the legacy form (RC2 over the certificates, 3DES over the key, SHA-1 MAC).
inline std::string pfx(X509* c, EVP_PKEY* k, X509* raiz, const std::string& senha, bool legado = false) {
  static const bool provedores = [] {
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    return true;
  }();
  (void)provedores;
  STACK_OF(X509)* cadeia = sk_X509_new_null();
  if (raiz) sk_X509_push(cadeia, raiz);
  PKCS12* p = legado ? PKCS12_create(senha.c_str(), nullptr, k, c, cadeia, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                     NID_pbe_WithSHA1And40BitRC2_CBC, 0, -1, 0)
                     : PKCS12_create(senha.c_str(), nullptr, k, c, cadeia, 0, 0, 0, -1, 0);
  sk_X509_free(cadeia);
  EXPECT_TRUE(p) << (legado ? "pkcs12 legado" : "pkcs12");
  if (!p) return "";
  EXPECT_EQ(PKCS12_set_mac(p, senha.c_str(), -1, nullptr, 0, 2048, legado ? EVP_sha1() : EVP_sha256()), 1);
  unsigned char* der = nullptr;
  int n = i2d_PKCS12(p, &der);
  std::string r(reinterpret_cast<char*>(der), size_t(n > 0 ? n : 0));
  OPENSSL_free(der);
  PKCS12_free(p);
  return r;
}

inline const std::string& pasta() {
  static const std::string p = [] {
    std::string t = apoio::pastaTemporaria("certificados-teste");
    const std::string ext =
        "[cpf_octeto]\nsubjectAltName=otherName:2.16.76.1.3.1;OCTETSTRING:0101198012345678901000000000000000000000\n"
        "certificatePolicies=2.16.76.1.2.3.10\n"
        "[cnpj_ia5]\nsubjectAltName=otherName:2.16.76.1.3.3;IA5STRING:12.345.678/0001-99\n"
        "[curto]\nsubjectAltName=otherName:2.16.76.1.3.1;UTF8STRING:010119801234567890\n"
        "[outro]\nsubjectAltName=otherName:1.2.3.4;UTF8STRING:99999999999999999999\n"
        "[a1]\ncertificatePolicies=2.16.76.1.2.1.10\n"
        "[nada]\nbasicConstraints=CA:FALSE\n";
    std::map<std::string, std::pair<sign::Certificado, Chave>> feitos;
    auto raiz = [&](const std::string& nome, const std::string& subj) {
      Chave k = chaveNova("RSA");
      feitos[nome] = {emitir(k.get(), subj, nullptr, nullptr, 3650), k};
    };
    raiz("raiz", "/C=BR/O= icp-brasil /CN=Raiz de Teste");
    raiz("alheia", "/C=BR/O=Outra/CN=Outra Raiz");
    auto folha = [&](const std::string& nome, const std::string& alg, const std::string& cn, const std::string& secao,
                     const std::string& ca, int dias) {
      Chave k = chaveNova(alg);
      auto& [c, ck] = feitos[ca];
      feitos[nome] = {emitir(k.get(), "/C=BR/O=ICP-Brasil/CN=" + cn, c.get(), ck.get(), dias, ext, secao), k};
    };
    folha("cpf", "RSA", "MARIA DENTISTA:98765432100", "cpf_octeto", "raiz", 30);
    folha("cnpj", "RSA", "CLINICA SORRISO LTDA", "cnpj_ia5", "raiz", 31);
    folha("curto", "RSA", "JOSE DENTISTA:11122233344", "curto", "raiz", 400);
    folha("cnpjcn", "RSA", "CLINICA BOCA LTDA:11222333000181", "outro", "alheia", 400);
    folha("ec", "EC", "EC DENTISTA:55566677788", "a1", "raiz", 400);
    for (auto& [nome, par] : feitos) {
      gravarPEM(t + "/" + nome + ".pem", par.first.get());
      gravarPEM(t + "/" + nome + ".key", par.second.get());
    }
    X509* r = feitos["raiz"].first.get();
    gravar(t + "/a1.pfx", pfx(feitos["cpf"].first.get(), feitos["cpf"].second.get(), r, "segredo"));
    gravar(t + "/a1-legado.pfx", pfx(feitos["cpf"].first.get(), feitos["cpf"].second.get(), r, "segredo", true));
    gravar(t + "/a1-ec.pfx", pfx(feitos["ec"].first.get(), feitos["ec"].second.get(), nullptr, "segredo"));
    return t;
  }();
  return p;
}

inline sign::Certificado cert(const std::string& nome) {
  BIO* b = BIO_new_file((pasta() + "/" + nome + ".pem").c_str(), "r");
  X509* c = b ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(b);
  return sign::adotarCertificado(c);
}

inline Chave chave(const std::string& nome) {
  BIO* b = BIO_new_file((pasta() + "/" + nome + ".key").c_str(), "r");
  EVP_PKEY* k = b ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(b);
  return Chave(k, EVP_PKEY_free);
}

}  // namespace apoio_cert
