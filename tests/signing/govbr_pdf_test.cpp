// The check of PDFs signed like the gov.br signer does: the signature made by openssl cms over
// the two byte ranges of a PDF written here, with a gov.br-shaped chain (root "O=Gov-Br" and
// two intermediates) trusted through TAVIK_GOVBR_RAIZ, and an ICP-Brasil chain beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "signing/govbr_pdf.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace fs = std::filesystem;

namespace {

void gravar(const std::string& caminho, std::string_view dados) {
  std::FILE* f = std::fopen(caminho.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(dados.data(), 1, dados.size(), f);
  std::fclose(f);
}

void openssl(std::vector<std::string> a) {
  a.insert(a.begin(), "openssl");
  auto r = apoio::rodar(a);
  ASSERT_EQ(r.status, 0) << a[1] << ": " << r.texto;
}

// The chains, made once per test process.
const std::string& pasta() {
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

Modelo modelo(const std::string& chave = "/Contents") {
  std::string cab =
      "%PDF-1.7\n1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n2 0 obj\n<</Type/Pages/Kids[]/Count 0>>\nendobj\n"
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
std::string assinar(Modelo m, const std::string& quem = "maria", bool atributos = true) {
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

class GovbrPDF : public testing::Test {
 protected:
  void SetUp() override { vars.definir("TAVIK_GOVBR_RAIZ", pasta() + "/raiz.pem"); }
  apoio::Variaveis vars;
};

}  // namespace

TEST_F(GovbrPDF, AssinaturaDoGovbrComHora) {
  auto r = conferirAssinaturaPDF(assinar(modelo()));
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(r->Titular, "MARIA DA SILVA");
  ASSERT_TRUE(r->Quando);
  auto d = std::chrono::system_clock::now() - *r->Quando;
  EXPECT_LT(std::chrono::abs(d), std::chrono::minutes(10));

  auto sem = conferirAssinaturaPDF(assinar(modelo(), "maria", false));
  ASSERT_TRUE(sem) << sem.error().msg;
  EXPECT_FALSE(sem->Quando);
}

TEST_F(GovbrPDF, SemARaizConfiadaNaoEDoGovbr) {
  vars.tirar("TAVIK_GOVBR_RAIZ");
  auto r = conferirAssinaturaPDF(assinar(modelo()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "a assinatura não é do gov.br (o certificado de quem assinou não vem do ITI)");
}

TEST_F(GovbrPDF, Recusas) {
  const std::string ok = assinar(modelo());
  const std::string naoCobre = "a assinatura não cobre o arquivo inteiro";
  const std::string estragada = "assinatura estragada";
  auto trocar = [](std::string s, const std::string& de, const std::string& para) {
    size_t i = s.find(de);
    EXPECT_NE(i, std::string::npos) << de;
    return s.replace(i, de.size(), para);
  };
  // an object in the zeros that pad the value, the gap's length unchanged
  const std::string objeto = ") 9 0 obj <</A 1>> endobj (";
  std::string naLacuna = ok;
  naLacuna.replace(modelo().b - 1 - objeto.size(), objeto.size(), objeto);
  struct Caso {
    std::string nome, pdf, erro;
  };
  const Caso casos[] = {
      {"64 brancos no fim passam", ok + std::string(62, ' ') + "\r\n", ""},
      {"65 bytes a mais", ok + std::string(65, ' '), naoCobre},
      {"um trailer novo curto depois da assinatura", ok + "trailer\n<</Root 1 0 R/Size 5>>\n%%EOF\n", naoCobre},
      {"atualização depois de assinar (sombra)",
       ok + "4 0 obj\n<</Type/Annot/Subtype/FreeText/Contents(pago)>>\nendobj\ntrailer\n<</Root 1 0 R/Size 5/Prev 9>>\n%%EOF\n",
       naoCobre},
      {"a última /ByteRange decide", ok + "5 0 obj<</ByteRange [0 0 0 0]>>endobj\n", naoCobre},
      {"um byte mudado", trocar(ok, "/Count 0", "/Count 1"), "a assinatura não confere com o conteúdo (o arquivo foi mexido depois de assinado)"},
      {"certificado da ICP-Brasil", assinar(modelo(), "icpfolha"), "a assinatura não é do gov.br (o certificado de quem assinou não vem do ITI)"},
      {"um objeto escrito na lacuna", naLacuna, estragada},
      {"lacuna que não é o /Contents", assinar(modelo("/Contentz")), estragada},
      {"/ByteRange [0 0 0 0]", trocar(ok, "/ByteRange [0 ", "/ByteRange [0 0 0 0]%"), naoCobre},
      {"sem /ByteRange", "%PDF-1.7\n1 0 obj<</Type/Catalog>>endobj\n%%EOF\n", "o arquivo não tem assinatura"},
  };
  for (const auto& c : casos) {
    auto r = conferirAssinaturaPDF(c.pdf);
    if (c.erro.empty())
      EXPECT_TRUE(r) << c.nome << ": " << (r ? "" : r.error().msg);
    else
      EXPECT_EQ(r ? "aceita" : r.error().msg, c.erro) << c.nome;
  }
}
