#pragma once
// The clinic's certificates, made by the openssl tool once per build (shared by the test
// processes): an ICP-Brasil test root, an intermediate, an e-CNPJ leaf for client authentication
// with its otherName, the A1 files in the AES and the legacy forms, and a root of another
// authority with a leaf of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/arquivo.hpp"
#include "signing/certificados.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio_cert_nfse {

inline void gravar(const std::string& caminho, std::string_view dados) {
  std::ofstream(caminho, std::ios::binary).write(dados.data(), std::streamsize(dados.size()));
}

inline const std::string& pasta() {
  static const std::string p = [] {
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    std::string final = (exe.parent_path() / "certificados-nfse-1").string();  // bump when they change
    if (std::filesystem::exists(final + "/a1-legado.pfx")) return final;
    std::string t = final + ".tmp-" + std::to_string(::getpid());
    std::filesystem::create_directories(t);
    gravar(t + "/ext.cnf",
           "[ac]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
           "[ecnpj]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
           "extendedKeyUsage=clientAuth,emailProtection\n"
           "subjectAltName=otherName:2.16.76.1.3.3;PRINTABLESTRING:11222333000181\n"
           "[servidor]\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n");
    auto r = [](std::vector<std::string> a) {
      if (apoio::rodar(a).status != 0) ADD_FAILURE() << "openssl falhou: " << a[1];
    };
    auto raiz = [&](const std::string& nome, const std::string& o) {
      r({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", t + "/" + nome + ".key", "-out",
         t + "/" + nome + ".pem", "-days", "3650", "-subj", "/C=BR/O=" + o + "/CN=Raiz " + nome});
    };
    auto emitir = [&](const std::string& nome, const std::string& subj, const std::string& secao,
                      const std::string& ca) {
      r({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", t + "/" + nome + ".key", "-subj", subj,
         "-out", t + "/" + nome + ".csr"});
      r({"openssl", "x509", "-req", "-in", t + "/" + nome + ".csr", "-CA", t + "/" + ca + ".pem", "-CAkey",
         t + "/" + ca + ".key", "-CAcreateserial", "-days", "400", "-sha256", "-extfile", t + "/ext.cnf",
         "-extensions", secao, "-out", t + "/" + nome + ".pem"});
    };
    raiz("raiz", "ICP-Brasil");
    raiz("alheia", "Outra");
    emitir("inter", "/C=BR/O=ICP-Brasil/CN=AC Intermediaria de Teste", "ac", "raiz");
    emitir("ecnpj", "/C=BR/O=ICP-Brasil/CN=CLINICA SORRISO LTDA:11222333000181", "ecnpj", "inter");
    emitir("servidor", "/C=BR/O=Sefin de Teste/CN=127.0.0.1", "servidor", "inter");
    emitir("intruso", "/C=BR/O=Outra/CN=CLINICA SORRISO LTDA:11222333000181", "ecnpj", "alheia");
    r({"openssl", "pkcs12", "-export", "-in", t + "/ecnpj.pem", "-inkey", t + "/ecnpj.key", "-certfile",
       t + "/inter.pem", "-passout", "pass:segredo", "-out", t + "/a1.pfx"});
    r({"openssl", "pkcs12", "-export", "-legacy", "-in", t + "/ecnpj.pem", "-inkey", t + "/ecnpj.key", "-certfile",
       t + "/inter.pem", "-passout", "pass:segredo", "-out", t + "/a1-legado.pfx"});
    std::error_code ec;
    std::filesystem::rename(t, final, ec);
    if (ec) std::filesystem::remove_all(t, ec);
    return final;
  }();
  return p;
}

inline nfseCert a1(const std::string& arquivo = "a1.pfx") {
  auto b = lerArquivo(pasta() + "/" + arquivo);
  if (!b) ADD_FAILURE() << b.error().msg;
  auto c = lerCertificado(b ? *b : "", "segredo");
  if (!c) ADD_FAILURE() << c.error().msg;
  return c ? *c : nfseCert{};
}

}  // namespace apoio_cert_nfse
