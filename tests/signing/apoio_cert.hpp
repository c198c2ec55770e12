#pragma once
// Certificates made by the openssl tool for the certificate tests, once a day per build (shared by
// the test processes): an ICP-Brasil test root, leaves with the ICP-Brasil otherNames in several
// string types, an ECDSA leaf, and A1 files in the AES and the legacy RC2 forms.
#include <openssl/pem.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pades/sign/sign.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio_cert {

inline void gravar(const std::string& caminho, std::string_view dados) {
  std::ofstream(caminho, std::ios::binary).write(dados.data(), std::streamsize(dados.size()));
}

inline const std::string& pasta() {
  static const std::string p = [] {
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    // one set a day: the tests count the days left of leaves made to expire in a month
    std::string dia = std::to_string(std::time(nullptr) / 86400);
    std::string final = (exe.parent_path() / ("certificados-teste-1-" + dia)).string();  // bump when they change
    if (std::filesystem::exists(final + "/a1-legado.pfx")) return final;
    std::string t = final + ".tmp-" + std::to_string(::getpid());
    std::filesystem::create_directories(t);
    gravar(t + "/ext.cnf",
           "[cpf_octeto]\nsubjectAltName=otherName:2.16.76.1.3.1;OCTETSTRING:0101198012345678901000000000000000000000\n"
           "certificatePolicies=2.16.76.1.2.3.10\n"
           "[cnpj_ia5]\nsubjectAltName=otherName:2.16.76.1.3.3;IA5STRING:12.345.678/0001-99\n"
           "[curto]\nsubjectAltName=otherName:2.16.76.1.3.1;UTF8STRING:010119801234567890\n"
           "[outro]\nsubjectAltName=otherName:1.2.3.4;UTF8STRING:99999999999999999999\n"
           "[a1]\ncertificatePolicies=2.16.76.1.2.1.10\n"
           "[nada]\nbasicConstraints=CA:FALSE\n");
    auto r = [](std::vector<std::string> a) {
      if (apoio::rodar(a).status != 0) ADD_FAILURE() << "openssl falhou: " << a[1];
    };
    r({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", t + "/raiz.key", "-out", t + "/raiz.pem",
       "-days", "3650", "-subj", "/C=BR/O= icp-brasil /CN=Raiz de Teste"});
    r({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", t + "/alheia.key", "-out",
       t + "/alheia.pem", "-days", "3650", "-subj", "/C=BR/O=Outra/CN=Outra Raiz"});
    auto folha = [&](const std::string& nome, const std::string& alg, const std::string& cn, const std::string& secao,
                     const std::string& ca, const std::string& dias) {
      std::vector<std::string> k = {"openssl", "genpkey", "-algorithm", alg};
      if (alg == "RSA") k.insert(k.end(), {"-pkeyopt", "rsa_keygen_bits:2048"});
      if (alg == "EC") k.insert(k.end(), {"-pkeyopt", "ec_paramgen_curve:P-256"});
      k.insert(k.end(), {"-out", t + "/" + nome + ".key"});
      r(k);
      r({"openssl", "req", "-new", "-key", t + "/" + nome + ".key", "-subj", "/C=BR/O=ICP-Brasil/CN=" + cn, "-out",
         t + "/" + nome + ".csr"});
      r({"openssl", "x509", "-req", "-in", t + "/" + nome + ".csr", "-CA", t + "/" + ca + ".pem", "-CAkey",
         t + "/" + ca + ".key", "-CAcreateserial", "-days", dias, "-sha256", "-extfile", t + "/ext.cnf", "-extensions",
         secao, "-out", t + "/" + nome + ".pem"});
    };
    folha("cpf", "RSA", "MARIA DENTISTA:98765432100", "cpf_octeto", "raiz", "30");
    folha("cnpj", "RSA", "CLINICA SORRISO LTDA", "cnpj_ia5", "raiz", "31");
    folha("curto", "RSA", "JOSE DENTISTA:11122233344", "curto", "raiz", "400");
    folha("cnpjcn", "RSA", "CLINICA BOCA LTDA:11222333000181", "outro", "alheia", "400");
    folha("ec", "EC", "EC DENTISTA:55566677788", "a1", "raiz", "400");
    r({"openssl", "pkcs12", "-export", "-in", t + "/cpf.pem", "-inkey", t + "/cpf.key", "-certfile", t + "/raiz.pem",
       "-passout", "pass:segredo", "-out", t + "/a1.pfx"});
    r({"openssl", "pkcs12", "-export", "-legacy", "-in", t + "/cpf.pem", "-inkey", t + "/cpf.key", "-certfile",
       t + "/raiz.pem", "-passout", "pass:segredo", "-out", t + "/a1-legado.pfx"});
    r({"openssl", "pkcs12", "-export", "-in", t + "/ec.pem", "-inkey", t + "/ec.key", "-passout", "pass:segredo",
       "-out", t + "/a1-ec.pfx"});
    std::error_code ec;
    std::filesystem::rename(t, final, ec);
    if (ec) std::filesystem::remove_all(t, ec);
    return final;
  }();
  return p;
}

inline sign::Certificado cert(const std::string& nome) {
  BIO* b = BIO_new_file((pasta() + "/" + nome + ".pem").c_str(), "r");
  X509* c = b ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(b);
  return sign::adotarCertificado(c);
}

inline std::shared_ptr<EVP_PKEY> chave(const std::string& nome) {
  BIO* b = BIO_new_file((pasta() + "/" + nome + ".key").c_str(), "r");
  EVP_PKEY* k = b ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(b);
  return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free);
}

}  // namespace apoio_cert
