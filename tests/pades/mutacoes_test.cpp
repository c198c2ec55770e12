// Damaged documents: truncated, with a damaged cross-reference section, with bytes flipped.
// None may crash the signing, and a failed signing never reaches the sink.
#include <gtest/gtest.h>

#include <random>

#include "tests/pades/apoio_pades.hpp"

using namespace apoio_pades;

namespace {

// Feeds damaged, encrypted and incomplete input to the signer and checks that it refuses without
// writing. The random test runs each variant through a helper that counts the calls of the sink; a
// variant that still gets signed must keep its input bytes as a prefix. The other tests give fixed
// inputs and compare the error text.
struct Resultado_ {
  bool ok = false;
  int escritas = 0;
  std::string saida;
};

// A document that the reader rejects returns at once with ok false and no writes, so it counts as
// a failure like one that is refused later. The reader and the stream must be given the same
// bytes.
Resultado_ tentar(const std::string& pdf, const sign::SignData& d) {
  Resultado_ r;
  auto leitor = sign::LeitorPDF::abrir(pdf);
  if (!leitor) return r;
  std::istringstream in(pdf);
  auto s = sign::Sign(in, [&](std::string& doc) -> Resultado<void> {
    ++r.escritas;
    r.saida = doc;
    return {};
  }, **leitor, d);
  r.ok = s.has_value();
  return r;
}

TEST(Mutacoes, DamagedInputsFailWithoutWritingAndNeverCrash) {
  std::string pasta = apoio::pastaTemporaria("pades-mut");
  const std::string bases[] = {pdfClassico(), pdfFluxo(pdfClassico(), pasta)};
  auto d = pedido();
  // The fixed seed repeats the same damage on each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 rng(20261214);
  int feitos = 0, falhas = 0;
  for (const std::string& base : bases) {
    size_t xref = base.rfind("startxref");
    // Skips the ten characters of "startxref\n"; the number after them is where the last
    // cross-reference section begins.
    size_t inicioXref = std::stoul(base.substr(xref + 10));
    // truncations: the end of the document is gone
    for (int i = 0; i < 35; ++i, ++feitos) {
      // At least the last eight bytes are removed, more than a closing %%EOF line takes up, so no
      // cut leaves a complete ending.
      size_t corte = std::uniform_int_distribution<size_t>(0, base.size() - 8)(rng);
      auto r = tentar(base.substr(0, corte), d);
      EXPECT_FALSE(r.ok) << "corte em " << corte;
      EXPECT_EQ(r.escritas, 0);
      falhas += !r.ok;
    }
    // the cross-reference section and the trailer damaged
    for (int i = 0; i < 35; ++i, ++feitos) {
      std::string m = base;
      // Damage falls between the start of that section and the end of the file, so it can also hit
      // the trailer and the startxref number.
      size_t p = std::uniform_int_distribution<size_t>(inicioXref, m.size() - 1)(rng);
      m[p] = char(std::uniform_int_distribution<int>(0, 255)(rng));
      auto r = tentar(m, d);
      // The new byte may equal the old one or do no harm, so success is allowed here, but it must
      // come with exactly one write, and failure with none.
      EXPECT_EQ(r.escritas, r.ok ? 1 : 0);
      if (r.ok) EXPECT_EQ(r.saida.substr(0, m.size()), m);
      falhas += !r.ok;
    }
    // bytes flipped anywhere
    for (int i = 0; i < 30; ++i, ++feitos) {
      std::string m = base;
      // The four flips use bits 2 to 5, the values 4, 8, 16 and 32. Even if two hit the same byte
      // they cannot cancel each other.
      for (int k = 0; k < 4; ++k)
        m[std::uniform_int_distribution<size_t>(0, m.size() - 1)(rng)] ^= char(1 << (k + 2));
      auto r = tentar(m, d);
      EXPECT_EQ(r.escritas, r.ok ? 1 : 0);
      if (r.ok) EXPECT_EQ(r.saida.substr(0, m.size()), m);
      falhas += !r.ok;
    }
  }
  // Two documents with 35 + 35 + 30 variants each.
  EXPECT_EQ(feitos, 200);
  // The 70 is 2 times 35, the truncations; the other kinds of damage have no required number of
  // failures.
  EXPECT_GE(falhas, 70);  // every truncation at least
}

TEST(Mutacoes, UnreadableAndProtectedInputsAreRefused) {
  std::string pasta = apoio::pastaTemporaria("pades-cifrado");
  gravar(pasta + "/a.pdf", pdfClassico());
  rodar({"qpdf", "--encrypt", "usuario", "dono", "256", "--", pasta + "/a.pdf", pasta + "/c.pdf"});
  // With an empty user password this file opens without a prompt, yet it must be refused just like
  // the one that asks for a password.
  rodar({"qpdf", "--encrypt", "", "dono", "256", "--", pasta + "/a.pdf", pasta + "/d.pdf"});
  std::string cifrado = lerTudo(pasta + "/c.pdf"), soDono = lerTudo(pasta + "/d.pdf");
  ASSERT_FALSE(cifrado.empty());
  ASSERT_FALSE(soDono.empty());
  struct Caso {
    std::string nome, pdf, erro;
  };
  const Caso casos[] = {
      {"vazio", "", "documento PDF danificado: fim do arquivo sem startxref"},
      {"texto", "isto não é um PDF", "documento PDF danificado: fim do arquivo sem startxref"},
      {"cifrado", cifrado, "documento PDF protegido não pode ser assinado"},
      {"so_dono", soDono, "documento PDF protegido não pode ser assinado"},
  };
  for (auto& c : casos) {
    auto r = sign::assinarPDF(c.pdf, pedido());
    ASSERT_FALSE(r) << c.nome;
    // Only the beginning is compared, so the message may go on with more detail.
    EXPECT_EQ(r.error().msg.substr(0, c.erro.size()), c.erro) << c.nome << ": " << r.error().msg;
  }
}

// Each part starts again from a fresh pedido(), so one wrong setting at a time causes the refusal:
// no certificate, a page that does not exist, and a visible appearance on a certification.
TEST(Mutacoes, DocumentWithoutCertificateOrPageIsRefused) {
  auto d = pedido();
  d.Certificate = nullptr;
  auto r = sign::assinarPDF(pdfClassico(), d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "certificate is required");
  d = pedido();
  d.Appearance.Page = 7;
  r = sign::assinarPDF(pdfClassico(), d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "failed to create visual signature: page number 7 not found");
  d = pedido();
  d.Signature.CertType = sign::TipoCert::certificacao;
  d.Appearance.Visible = true;
  r = sign::assinarPDF(pdfClassico(), d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "visible signatures are only allowed for approval signatures");
}

}  // namespace
