#pragma once
// The clinic's certificates, made by the openssl tool once per build (shared by the test
// processes): an ICP-Brasil test root, an intermediate, an e-CNPJ leaf for client authentication
// with its otherName, the A1 files in the AES and the legacy forms, a root of another authority
// with a leaf of its own (and its A1 file), and the test service's certificate; and the e-CNPJ's
// key on a SoftHSM2 token, reached as a device certificate.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/arquivo.hpp"
#include "signing/certificados.hpp"
#include "signing/certwin.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio_cert_nfse {

inline void gravar(const std::string& caminho, std::string_view dados) {
  std::ofstream(caminho, std::ios::binary).write(dados.data(), std::streamsize(dados.size()));
}

inline const std::string& pasta() {
  static const std::string p = [] {
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    std::string final = (exe.parent_path() / "certificados-nfse-2").string();  // bump when they change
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
    r({"openssl", "pkcs12", "-export", "-in", t + "/intruso.pem", "-inkey", t + "/intruso.key", "-certfile",
       t + "/alheia.pem", "-passout", "pass:segredo", "-out", t + "/intruso.pfx"});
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

// The token with the e-CNPJ's key and the three certificates, made once per test process, and
// the store that reaches it through PKCS #11 with the scriptable pinentry.
inline void prepararToken() {
  static const bool pronto = [] {
    std::string p = apoio::pastaTemporaria("token");
    std::filesystem::create_directories(p + "/tokens");
    gravar(p + "/softhsm2.conf", "directories.tokendir = " + p + "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n");
    ::setenv("SOFTHSM2_CONF", (p + "/softhsm2.conf").c_str(), 1);
    auto r = [](std::vector<std::string> a) {
      if (apoio::rodar(a).status != 0) ADD_FAILURE() << a[0] << " " << a[1] << " falhou";
    };
    const char* modulo = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so";
    r({"softhsm2-util", "--init-token", "--free", "--label", "tavik-nfse", "--pin", "1234", "--so-pin", "5678"});
    r({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", pasta() + "/ecnpj.key", "-outform", "DER", "-out",
       p + "/ecnpj.key.der"});
    int id = 1;
    auto objeto = [&](const std::string& arquivo, const std::string& tipo, const std::string& i) {
      r({"pkcs11-tool", "--module", modulo, "--token-label", "tavik-nfse", "--login", "--pin", "1234",
         "--write-object", arquivo, "--type", tipo, "--id", i});
    };
    objeto(p + "/ecnpj.key.der", "privkey", "01");
    for (std::string n : {"ecnpj", "inter", "raiz"}) {
      r({"openssl", "x509", "-in", pasta() + "/" + n + ".pem", "-outform", "DER", "-out", p + "/" + n + ".der"});
      objeto(p + "/" + n + ".der", "cert", "0" + std::to_string(id++));
    }
    return true;
  }();
  (void)pronto;
  // the system's store of device certificates, its PIN asked of the stand-in pinentry
  apoio::Variaveis v{{"TAVIK_PINENTRY", std::string(TAVIK_FONTES) + "/tests/fakes/pinentry"}};
  definirLojaCertificados(lojaDoSistema());
}

// The e-CNPJ on the token as the invoices open it (cached with its login per data folder).
inline nfseCert abrirToken() {
  auto b = lerArquivo(pasta() + "/ecnpj.pem");
  BIO* bio = BIO_new_mem_buf(b->data(), int(b->size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  certRef ref;
  Impressoes i = impressoes(derDe(x));
  ref.sha1 = i.sha1;
  ref.sha256 = i.sha256;
  X509_free(x);
  auto c = certNFSeDoWindows(ref);
  if (!c) ADD_FAILURE() << c.error().msg;
  return c ? *c : nfseCert{};
}

}  // namespace apoio_cert_nfse
