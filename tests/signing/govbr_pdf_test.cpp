// The check of PDFs signed like the gov.br signer does, the gov.br-shaped chain trusted through
// TAVIK_GOVBR_RAIZ.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "signing/govbr_pdf.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/signing/apoio_govbr.hpp"

namespace fs = std::filesystem;

using namespace apoio_govbr;

namespace {

// Puts signed PDFs built in memory through conferirAssinaturaPDF and compares either the fields it
// returns or the exact text of its error. The fixture makes the test root trusted before each
// test, so a file can be accepted at all; one test takes that trust away and expects the refusal.
// The table of refusals derives many of its rows from one correctly signed file.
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

  // With the third argument false the signature carries no signing time: the check still accepts
  // it and leaves Quando empty.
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
  // The text comes in by value, so ok stays intact, and the first match alone is replaced. If
  // nothing matches, replace throws out_of_range right after the failed expectation.
  auto trocar = [](std::string s, const std::string& de, const std::string& para) {
    size_t i = s.find(de);
    EXPECT_NE(i, std::string::npos) << de;
    return s.replace(i, de.size(), para);
  };
  // an object in the zeros that pad the value, the gap's length unchanged
  const std::string objeto = ") 9 0 obj <</A 1>> endobj (";
  std::string naLacuna = ok;
  // The 27 characters take positions b - 28 to b - 2, just before the last byte of the gap.
  // Nothing moves, so the offsets in /ByteRange still hold.
  naLacuna.replace(modelo().b - 1 - objeto.size(), objeto.size(), objeto);
  struct Caso {
    std::string nome, pdf, erro;
  };
  // Up to 64 blank bytes may follow the signature: 62 spaces plus CR LF pass, 65 spaces do not.
  // The short trailer is 37 bytes, so it is its content that gets it refused. "/Count 1" keeps the
  // length and changes the digest only, while the "%" after [0 0 0 0] turns the rest of the old
  // array into a PDF comment.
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
    // An empty erro means the file must be accepted. Otherwise "aceita" takes the message's place
    // when a damaged file gets through, so the comparison fails and shows it.
    if (c.erro.empty())
      EXPECT_TRUE(r) << c.nome << ": " << (r ? "" : r.error().msg);
    else
      EXPECT_EQ(r ? "aceita" : r.error().msg, c.erro) << c.nome;
  }
}
