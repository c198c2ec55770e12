#pragma once
// Certificates made in this process with the OpenSSL library, once per test binary: an
// ICP-Brasil test root, leaves with the ICP-Brasil otherNames in several string types, an ECDSA
// leaf, and A1 files in the AES and the legacy RC2 forms. Written as PEM and PKCS #12 files, as
// the openssl tool would write them, for the tests that hand files to the program.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pades/sign/sign.hpp"
#include "tests/apoio/certificados_locais.hpp"
#include "tests/apoio/pasta_execucao.hpp"

namespace apoio_cert {

using apoio::Chave;
using apoio::chaveNova;
using apoio::emitir;
using apoio::gravarPEM;

inline void gravar(const std::string& caminho, std::string_view dados) {
  std::ofstream(caminho, std::ios::binary).write(dados.data(), std::streamsize(dados.size()));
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
