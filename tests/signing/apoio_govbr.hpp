#pragma once
// PDFs signed the way the gov.br signer signs them: CMS over the two byte ranges of a PDF
// written here, with a gov.br-shaped chain (root "O=Gov-Br", two intermediates) made once per
// test process with the OpenSSL library, and an ICP-Brasil chain beside it.
#include <gtest/gtest.h>
#include <openssl/cms.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "tests/apoio/processo.hpp"
#include "tests/signing/apoio_cert.hpp"

namespace apoio_govbr {
namespace fs = std::filesystem;


inline void gravar(const std::string& caminho, std::string_view dados) {
  std::FILE* f = std::fopen(caminho.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(dados.data(), 1, dados.size(), f);
  std::fclose(f);
}

struct Par {
  sign::Certificado cert;
  apoio_cert::Chave chave;
};

// The chains, made once per test process; also written as PEM in pasta().
inline std::map<std::string, Par>& chaves() {
  static std::map<std::string, Par> m = [] {
    std::map<std::string, Par> r;
    const std::string ext =
        "[ac]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
        "[folha]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n";
    auto raiz = [&](const std::string& nome, const std::string& subj) {
      auto k = apoio_cert::chaveNova("EC");
      r[nome] = {apoio_cert::emitir(k.get(), subj, nullptr, nullptr, 30), k};
    };
    auto emitir = [&](const std::string& nome, const std::string& subj, const std::string& secao, const std::string& ca) {
      auto k = apoio_cert::chaveNova("EC");
      r[nome] = {apoio_cert::emitir(k.get(), subj, r[ca].cert.get(), r[ca].chave.get(), 30, ext, secao), k};
    };
    raiz("raiz", "/C=BR/O=Gov-Br/OU=Instituto Nacional de Tecnologia da Informacao - ITI/CN=Raiz de teste v1");
    emitir("inter1", "/C=BR/O=Gov-Br/CN=AC Intermediaria de teste v1", "ac", "raiz");
    emitir("inter2", "/C=BR/O=Gov-Br/CN=AC Final de teste v1", "ac", "inter1");
    emitir("maria", "/C=BR/O=Gov-Br/CN=MARIA DA SILVA:12345678909", "folha", "inter2");
    raiz("icp", "/C=BR/O=ICP-Brasil/CN=Raiz ICP de teste");
    emitir("icpfolha", "/C=BR/O=ICP-Brasil/CN=JOAO SOUZA:98765432100", "folha", "icp");
    return r;
  }();
  return m;
}

inline const std::string& pasta() {
  static const std::string p = [] {
    std::string d = apoio::pastaTemporaria("govbr-cadeias");
    for (auto& [nome, par] : chaves()) {
      apoio_cert::gravarPEM(d + "/" + nome + ".pem", par.cert.get());
      apoio_cert::gravarPEM(d + "/" + nome + ".key", par.chave.get());
    }
    gravar(d + "/cadeia.pem", apoio::lerTudo(d + "/inter2.pem") + apoio::lerTudo(d + "/inter1.pem"));
    return d;
  }();
  return p;
}

// A one-page-tree PDF with a signature dictionary whose /Contents reserves 8 KiB.
struct Modelo {
  std::string pdf;
  size_t n = 0, b = 0;
};

inline const std::string corpoPadrao =
    "%PDF-1.7\n1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n2 0 obj\n<</Type/Pages/Kids[]/Count 0>>\nendobj\n";

// The signature dictionary written after `antes` (a whole PDF for an incremental update).
inline Modelo modelo(const std::string& chave = "/Contents", const std::string& antes = corpoPadrao) {
  std::string cab = antes +
      "3 0 obj\n<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/adbe.pkcs7.detached/ByteRange [0 AAAAAAAAAA BBBBBBBBBB "
      "CCCCCCCCCC]" + chave + " ";
  Modelo m;
  m.n = cab.size();
  std::string valor = "<" + std::string(16384, '0') + ">";
  m.b = m.n + valor.size();
  m.pdf = cab + valor + ">>\nendobj\ntrailer\n<</Root 1 0 R/Size 4>>\n%%EOF\n";
  auto por = [&](const std::string& marca, size_t v) {
    std::string t = std::to_string(v);
    t.resize(10, ' ');
    m.pdf.replace(m.pdf.find(marca), 10, t);
  };
  por("AAAAAAAAAA", m.n);
  por("BBBBBBBBBB", m.b);
  por("CCCCCCCCCC", m.pdf.size() - m.b);
  return m;
}

// The PDF signed over its two ranges (CMS detached, binary), with the chain for "maria".
inline std::string assinar(Modelo m, const std::string& quem = "maria", bool atributos = true) {
  auto& c = chaves();
  std::string conteudo = m.pdf.substr(0, m.n) + m.pdf.substr(m.b);
  BIO* dados = BIO_new_mem_buf(conteudo.data(), int(conteudo.size()));
  STACK_OF(X509)* cadeia = sk_X509_new_null();
  if (quem == "maria") {
    sk_X509_push(cadeia, c["inter2"].cert.get());
    sk_X509_push(cadeia, c["inter1"].cert.get());
  }
  unsigned flags = CMS_DETACHED | CMS_BINARY | (atributos ? 0 : CMS_NOATTR);
  CMS_ContentInfo* cms = CMS_sign(c[quem].cert.get(), c[quem].chave.get(), cadeia, dados, flags);
  sk_X509_free(cadeia);
  BIO_free(dados);
  EXPECT_TRUE(cms) << quem;
  unsigned char* p = nullptr;
  int n = cms ? i2d_CMS_ContentInfo(cms, &p) : 0;
  std::string der(reinterpret_cast<char*>(p), size_t(n > 0 ? n : 0));
  OPENSSL_free(p);
  CMS_ContentInfo_free(cms);
  static const char* hex = "0123456789abcdef";
  std::string h;
  for (unsigned char b : der) h += {hex[b >> 4], hex[b & 15]};
  EXPECT_LT(h.size(), m.b - m.n - 2);
  m.pdf.replace(m.n + 1, h.size(), h);
  return m.pdf;
}

}  // namespace apoio_govbr
