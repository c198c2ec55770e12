#pragma once
// PDFs signed the way the gov.br signer signs them: openssl cms over the two byte ranges of a
// PDF written here, with a gov.br-shaped chain (root "O=Gov-Br", two intermediates) made once
// per test process, and an ICP-Brasil chain beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio_govbr {
namespace fs = std::filesystem;


inline void gravar(const std::string& caminho, std::string_view dados) {
  std::FILE* f = std::fopen(caminho.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(dados.data(), 1, dados.size(), f);
  std::fclose(f);
}

inline void openssl(std::vector<std::string> a) {
  a.insert(a.begin(), "openssl");
  auto r = apoio::rodar(a);
  ASSERT_EQ(r.status, 0) << a[1] << ": " << r.texto;
}

// The chains, made once per test process.
inline const std::string& pasta() {
  static const std::string p = [] {
    std::string d = apoio::pastaTemporaria("govbr-cadeias");
    gravar(d + "/ext.cnf",
           "[ac]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
           "[folha]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n");
    auto raiz = [&](const std::string& nome, const std::string& subj) {
      openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
               d + "/" + nome + ".key", "-out", d + "/" + nome + ".pem", "-days", "30", "-subj", subj});
    };
    auto emitir = [&](const std::string& nome, const std::string& subj, const std::string& secao, const std::string& ca) {
      openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
               d + "/" + nome + ".key", "-subj", subj, "-out", d + "/" + nome + ".csr"});
      openssl({"x509", "-req", "-in", d + "/" + nome + ".csr", "-CA", d + "/" + ca + ".pem", "-CAkey", d + "/" + ca + ".key",
               "-CAcreateserial", "-days", "30", "-extfile", d + "/ext.cnf", "-extensions", secao, "-out",
               d + "/" + nome + ".pem"});
    };
    raiz("raiz", "/C=BR/O=Gov-Br/OU=Instituto Nacional de Tecnologia da Informacao - ITI/CN=Raiz de teste v1");
    emitir("inter1", "/C=BR/O=Gov-Br/CN=AC Intermediaria de teste v1", "ac", "raiz");
    emitir("inter2", "/C=BR/O=Gov-Br/CN=AC Final de teste v1", "ac", "inter1");
    emitir("maria", "/C=BR/O=Gov-Br/CN=MARIA DA SILVA:12345678909", "folha", "inter2");
    raiz("icp", "/C=BR/O=ICP-Brasil/CN=Raiz ICP de teste");
    emitir("icpfolha", "/C=BR/O=ICP-Brasil/CN=JOAO SOUZA:98765432100", "folha", "icp");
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

// The PDF signed over its two ranges by openssl cms (detached, binary).
inline std::string assinar(Modelo m, const std::string& quem = "maria", bool atributos = true) {
  std::string d = pasta(), t = apoio::pastaTemporaria("govbr-assinar");
  gravar(t + "/conteudo", m.pdf.substr(0, m.n) + m.pdf.substr(m.b));
  std::vector<std::string> a = {"cms", "-sign", "-binary", "-in", t + "/conteudo", "-signer", d + "/" + quem + ".pem",
                                "-inkey", d + "/" + quem + ".key", "-outform", "DER", "-out", t + "/sig.der"};
  if (quem == "maria") a.insert(a.end(), {"-certfile", d + "/cadeia.pem"});
  if (!atributos) a.push_back("-noattr");
  openssl(a);
  std::string der = apoio::lerTudo(t + "/sig.der");
  static const char* hex = "0123456789abcdef";
  std::string h;
  for (unsigned char c : der) h += {hex[c >> 4], hex[c & 15]};
  EXPECT_LT(h.size(), m.b - m.n - 2);
  m.pdf.replace(m.n + 1, h.size(), h);
  std::error_code ec;
  fs::remove_all(t, ec);
  return m.pdf;
}

}  // namespace apoio_govbr
