// The certificate helpers over certificates made by the OpenSSL library: the holder's document,
// the kind, the issuer, the days left and the page's summary, and the A1 files.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/relogio.hpp"
#include "signing/certificados.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/signing/apoio_cert.hpp"

using namespace apoio_cert;

namespace {

// The program's clock at a fixed distance from a certificate's end of validity; restored after.
struct RelogioFixo {
  explicit RelogioFixo(std::chrono::system_clock::time_point t) {
    // The lambda holds its own copy of `t`, so the clock gives the same instant on each reading
    // for as long as the object lives.
    relogio::definir([t] { return t; });
  }
  // An empty function clears the setting; it does not bring back a clock set before. Two of these
  // must therefore not overlap, which is why the tests below put each one in its own block or loop
  // turn.
  ~RelogioFixo() { relogio::definir({}); }
};

// The expected numbers are bare digits whatever way the certificate writes them. The root has
// neither kind of document and gives two empty strings, not an error.
TEST(DocumentoCert, OtherNamesAndTheCommonName) {
  struct Caso {
    const char* cert;
    Documento esperado;
  } casos[] = {
      {"cpf", {"CPF", "12345678901"}},      // OCTET STRING: date of birth, then the CPF
      {"cnpj", {"CNPJ", "12345678000199"}},  // IA5String written with dots, slash and hyphen
      {"curto", {"CPF", "11122233344"}},    // 18 digits are too few: the common name decides
      {"cnpjcn", {"CNPJ", "11222333000181"}},  // another otherName only
      {"raiz", {"", ""}},
  };
  for (auto& c : casos) {
    Documento d = documentoCert(cert(c.cert).get());
    EXPECT_EQ(d.tipo, c.esperado.tipo) << c.cert;
    EXPECT_EQ(d.numero, c.esperado.numero) << c.cert;
  }
}

// With "cpf" the provider is a software one and the answer is still A3, so the policy wins. The
// "cnpj" rows vary only the provider, which decides there; a provider that settles nothing, or an
// empty one, gives an empty kind.
TEST(TipoCert, PolicyFirstThenProvider) {
  struct Caso {
    const char* cert;
    const char* provedor;
    const char* tipo;
  } casos[] = {
      {"cpf", "Microsoft Enhanced RSA and AES Cryptographic Provider", "A3"},  // policy 2.16.76.1.2.3.10
      {"ec", "", "A1"},                                                        // policy 2.16.76.1.2.1.10
      {"cnpj", "Microsoft Enhanced RSA and AES Cryptographic Provider", "A1"},
      {"cnpj", "Microsoft Software Key Storage Provider", "A1"},
      {"cnpj", "Microsoft Smart Card Key Storage Provider", "A3"},
      {"cnpj", "Microsoft Platform Crypto Provider", ""},
      {"cnpj", "", ""},
      {"cnpj", "PKCS#11 SoftHSM project token", "A3"},
  };
  for (auto& c : casos) EXPECT_EQ(tipoCert(cert(c.cert).get(), c.provedor), c.tipo) << c.cert << " " << c.provedor;
}

TEST(CertICP, IssuerOrganization) {
  EXPECT_TRUE(certICP(cert("cpf").get()));      // " icp-brasil " with blanks and in lower case
  EXPECT_FALSE(certICP(cert("cnpjcn").get()));  // issued by "Outra"
  EXPECT_FALSE(certICP(cert("alheia").get()));
}

// For a CNPJ the first eight digits decide: 12345678000199 and 12.345.678/0002-80 share 12345678,
// so another branch of the same company is accepted.
TEST(CertConfereDoc, RootOfCnpjAndWholeCpf) {
  EXPECT_TRUE(certConfereDoc("CNPJ", "12345678000199", "12.345.678/0002-80"));
  EXPECT_FALSE(certConfereDoc("CNPJ", "12345678000199", "12.345.679/0001-99"));
  // The root matches here, but twelve digits are not a whole CNPJ, so it is refused.
  EXPECT_FALSE(certConfereDoc("CNPJ", "12345678000199", "123456780001"));
  EXPECT_TRUE(certConfereDoc("CPF", "12345678901", "123.456.789-01"));
  EXPECT_FALSE(certConfereDoc("CPF", "12345678901", "123.456.789-02"));
  // Equal numbers do not help when the type is neither CNPJ nor CPF.
  EXPECT_FALSE(certConfereDoc("RG", "12345678901", "12345678901"));
}

// Each case sets the clock `antes` before the end. 36 hours give 1 whole day and 23 hours give 0,
// which still means valid; a negative distance puts the clock past the end and gives -1.
TEST(DiasAte, WholeDaysOrMinusOne) {
  using namespace std::chrono;
  auto fim = system_clock::from_time_t(1900000000);
  struct Caso {
    system_clock::duration antes;
    long long dias;
  } casos[] = {{-minutes(1), -1}, {hours(36), 1}, {hours(23), 0}, {hours(24 * 30 + 1), 30}};
  for (auto& c : casos) {
    RelogioFixo r(fim - c.antes);
    EXPECT_EQ(diasAte(fim), c.dias);
  }
}

TEST(ResumoCertWin, MaskedCpfAndNotices) {
  using namespace std::chrono;
  // The summary needs only the certificate and the provider's name, so the signer and the closing
  // function stay null.
  certWin c{cert("curto"), {}, "PKCS#11 token", nullptr, nullptr};
  // The clocks below are set from the certificate's own end, so the results do not depend on the
  // day the test runs.
  auto fim = validoAte(c.cert.get());
  {
    // The extra hour keeps the count at 30 whole days, the largest distance tested that still
    // brings the notice.
    RelogioFixo r(fim - hours(24 * 30 + 1));
    auto j = resumoCertWin(c);
    // Of 11122233344 only the middle six digits are shown; the first three and the last two are
    // masked.
    EXPECT_EQ(j["documento"], "***.222.333-**");
    EXPECT_EQ(j["docTipo"], "CPF");
    EXPECT_EQ(j["titular"], "JOSE DENTISTA");
    EXPECT_EQ(j["emissor"], "Raiz de Teste");
    EXPECT_EQ(j["tipo"], "A3");
    EXPECT_EQ(j["dias"], 30);
    EXPECT_EQ(j["avisos"], nlohmann::ordered_json::array({"Vence em 30 dias."}));
    std::vector<std::string> chaves;
    for (auto& [k, v] : j.items()) chaves.push_back(k);
    // The order of the members is part of the check. It is not alphabetical, so a JSON type that
    // sorts its keys would fail here.
    EXPECT_EQ(chaves, (std::vector<std::string>{"sha1", "titular", "docTipo", "documento", "emissor", "validoAte",
                                                "dias", "tipo", "avisos"}));
  }
  {
    // One day more than the block above, and the expiry notice is gone.
    RelogioFixo r(fim - hours(24 * 31 + 1));
    EXPECT_TRUE(resumoCertWin(c)["avisos"].empty());
  }
  {
    // valid for 30 days only: 31 days before its end it has not begun
    certWin novo{cert("cpf"), {}, "", nullptr, nullptr};
    RelogioFixo r(validoAte(novo.cert.get()) - hours(24 * 31));
    EXPECT_EQ(resumoCertWin(novo)["avisos"],
              nlohmann::ordered_json::array({"Ainda não está valendo (confira a data e a hora do computador)."}));
  }
  certWin ec{cert("ec"), {}, "", nullptr, nullptr};
  auto fimEc = validoAte(ec.cert.get());
  RelogioFixo r(fimEc + minutes(1));
  auto j = resumoCertWin(ec);
  // Notices add up: the expiry comes first, then the key type. The fatal check protects the two
  // indexed reads that follow.
  ASSERT_EQ(j["avisos"].size(), 2u);
  // Only the start is compared, because the date after it depends on when the certificate was
  // made.
  EXPECT_TRUE(j["avisos"][0].get<std::string>().starts_with("Vencido em "));
  EXPECT_EQ(j["avisos"][1], "Chave que não é RSA: o Tavik não usa (os certificados da ICP-Brasil são RSA).");
  EXPECT_EQ(j["dias"], -1);
}

TEST(LerCertificado, AesAndLegacyFilesOpen) {
  for (const char* arq : {"a1.pfx", "a1-legado.pfx"}) {
    auto n = lerCertificado(apoio::lerTudo(pasta() + "/" + arq), "segredo");
    ASSERT_TRUE(n) << arq << ": " << n.error().msg;
    EXPECT_EQ(n->titular, "MARIA DENTISTA:98765432100");
    EXPECT_EQ(n->docTipo, "CPF");
    EXPECT_EQ(n->docNum, "12345678901");
    // A certificate read from a file is not marked as a Windows one, and its `tipo` stays empty
    // although a policy could tell it.
    EXPECT_FALSE(n->windows);
    EXPECT_EQ(n->tipo, "");
    EXPECT_EQ(n->cadeia.size(), 1u);
    // The TLS list carries the holder's certificate and the one from `cadeia`, hence two entries.
    EXPECT_EQ(n->tls.der.size(), 2u);
    ASSERT_TRUE(n->chave);
    // OpenSSL answers 1 only when the private key matches the certificate's public key.
    EXPECT_EQ(X509_check_private_key(n->cert.get(), n->chave.get()), 1);
  }
}

TEST(LerCertificado, RefusalsWordedForTheUser) {
  auto errado = lerCertificado(apoio::lerTudo(pasta() + "/a1.pfx"), "outra");
  ASSERT_FALSE(errado);
  EXPECT_EQ(errado.error().msg, "Senha do certificado incorreta.");
  // An empty password on the legacy file must give the same message as a wrong one on the AES
  // file.
  auto legadoErrado = lerCertificado(apoio::lerTudo(pasta() + "/a1-legado.pfx"), "");
  ASSERT_FALSE(legadoErrado);
  EXPECT_EQ(legadoErrado.error().msg, "Senha do certificado incorreta.");
  // The password is right here, so the refusal comes from the key type and has its own message.
  auto ec = lerCertificado(apoio::lerTudo(pasta() + "/a1-ec.pfx"), "segredo");
  ASSERT_FALSE(ec);
  EXPECT_EQ(ec.error().msg, "o certificado não tem chave RSA (o A1 da ICP-Brasil tem)");
  auto lixo = lerCertificado("isto não é um pfx", "segredo");
  ASSERT_FALSE(lixo);
  // The text in parentheses is not compared, only the fixed words before it.
  EXPECT_TRUE(lixo.error().msg.starts_with("arquivo de certificado inválido (")) << lixo.error().msg;
}

}  // namespace
