// SSHSIG reading and verification against signatures made by the real ssh-keygen.
#include "cloud/sshsig.hpp"

#include <gtest/gtest.h>

#include "assinatura_ssh.hpp"
#include "base/base64.hpp"

#include <regex>

namespace {
using assinatura_ssh::Chaves;

// Holds the SSHSIG reader and verifier to what ssh-keygen says: Chaves supplies keys and
// signatures, which then go through lerSSHSIG, conferirLeitor and chaveEm. A signature is accepted
// when it parses for this namespace, matches the content and carries a trusted key. Malformed
// signatures are mostly built with Partes, which assembles one from its fields so that a single
// field can be changed at a time. The other tests cover the size limit, public key lines,
// shortened text in messages and fingerprints.
const std::string ns = "tavik-atualizacao";

// What the program concludes: parses for the namespace, matches the bytes, signed by a trusted key.
bool tavikAceita(const std::string& confiavel, const std::string& bytes, const std::string& assinatura,
                 Chaves& ch) {
  auto sig = lerSSHSIG(assinatura, ns);
  if (!sig) return false;
  auto chave = lerChavePublicaSSH(ch.publica(confiavel));
  if (!chave) return false;
  // Both halves are needed: the signature brings its own key, so conferirLeitor also succeeds for
  // one made by a stranger, and chaveEm is what refuses it.
  return sig->conferirLeitor(leitorDe(bytes)).has_value() && sig->chaveEm({*chave});
}

TEST(Sshsig, ConcordaComSshKeygen) {
  Chaves ch;
  const std::string msg = "pacote da versão 1.9.0\n";
  struct Caso {
    const char* nome;
    std::string assinatura;
    std::string mensagem;
    bool aceita;
  } casos[] = {
      {"boa sha512", ch.assinar("vendedor", ns, msg), msg, true},
      {"boa sha256", ch.assinar("vendedor", ns, msg, "sha256"), msg, true},
      {"arquivo mudado", ch.assinar("vendedor", ns, msg), msg + "x", false},
      {"outro namespace", ch.assinar("vendedor", "arquivo", msg), msg, false},
      {"outra chave", ch.assinar("estranho", ns, msg), msg, false},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    bool ssh = ch.sshAceita("vendedor", ns, c.mensagem, c.assinatura);
    // The table is checked against ssh-keygen first and the program second, so a failure shows
    // whether the expectation or the program is off.
    EXPECT_EQ(ssh, c.aceita);
    EXPECT_EQ(tavikAceita("vendedor", c.mensagem, c.assinatura, ch), ssh);
  }
}

TEST(Sshsig, MensagensDaVerificacao) {
  Chaves ch;
  const std::string msg = "conteúdo";
  auto sig = lerSSHSIG(ch.assinar("vendedor", ns, msg), ns);
  ASSERT_TRUE(sig) << sig.error().msg;
  EXPECT_EQ(sig->hashAlg, "sha512");
  EXPECT_EQ(sig->namespace_, ns);
  auto errado = sig->conferirLeitor(leitorDe("outro conteúdo"));
  ASSERT_FALSE(errado);
  EXPECT_EQ(errado.error().msg, "a assinatura não confere com o arquivo (arquivo diferente do assinado)");

  // a read error reaches the caller as it was
  auto quebrado = sig->conferirLeitor([](char*, size_t) -> Resultado<size_t> { return falha("disco saiu"); });
  ASSERT_FALSE(quebrado);
  EXPECT_EQ(quebrado.error().msg, "disco saiu");

  // the signature's own key is not trusted just because it verifies
  auto outra = lerChavePublicaSSH(ch.publica("estranho"));
  ASSERT_TRUE(outra);
  EXPECT_FALSE(sig->chaveEm({*outra, std::string(31, 'a')}));
  EXPECT_TRUE(sig->chaveEm({*outra, sig->chave}));
}

// Keys and signatures share this layout: a type name and raw bytes, each preceded by its length in
// 4 bytes. A 32-byte key gives 4 + 11 + 4 + 32 = 51 bytes. The type is a parameter so that tests
// can declare a wrong one.
std::string blobEd25519(std::string_view tipo, std::string_view bytes) {
  std::string b;
  sshPorString(b, tipo);
  sshPorString(b, bytes);
  return b;
}

// Rebuilds an armoured signature from its blob fields, to reach each parse error.
struct Partes {
  std::string magica = "SSHSIG";
  // The length 4 is explicit because the literal starts with a zero byte; without it the string
  // would be empty.
  std::string versao = std::string("\0\0\0\1", 4);
  std::string chave, ns, reservado, hashAlg, assin;
  std::string resto;

  static Partes de(const std::string& chave, const std::string& ns, const std::string& assin) {
    Partes p;
    p.chave = blobEd25519("ssh-ed25519", chave);
    p.ns = ns;
    p.hashAlg = "sha512";
    p.assin = blobEd25519("ssh-ed25519", assin);
    return p;
  }

  std::string armadura() const {
    // The magic and the version go in without a length; the five fields that follow have one, in
    // this order. An empty reservado still takes its 4 length bytes.
    std::string b = magica + versao;
    sshPorString(b, chave);
    sshPorString(b, ns);
    sshPorString(b, reservado);
    sshPorString(b, hashAlg);
    sshPorString(b, assin);
    b += resto;
    return "-----BEGIN SSH SIGNATURE-----\n" + base64Codificar(b) + "\n-----END SSH SIGNATURE-----\n";
  }
};


TEST(Sshsig, ErrosDeLeitura) {
  Chaves ch;
  std::string boa = ch.assinar("vendedor", ns, "x");
  auto sig = lerSSHSIG(boa, ns);
  ASSERT_TRUE(sig);
  Partes base = Partes::de(sig->chave, ns, sig->assin);
  // Without this check, a mistake in Partes could make the cases below fail for a reason other
  // than the field they change. It also shows that base64 in one unbroken line is read.
  ASSERT_TRUE(lerSSHSIG(base.armadura(), ns)) << "the rebuilt signature must read";

  // a signature made by an RSA key reaches the key check
  std::string rsa = ch.publica("rsa", "rsa");
  // Skips "ssh-rsa " (8 characters) and takes the base64 up to the next space. If there is no
  // second space, find gives npos, and npos - 8 is still long enough to take the rest.
  auto blobRSA = base64Decodificar(rsa.substr(8, rsa.find(' ', 8) - 8));
  ASSERT_TRUE(blobRSA);

  auto com = [&](auto muda) {
    Partes p = base;
    muda(p);
    return p.armadura();
  };
  std::string b64 = boa.substr(boa.find('\n') + 1);
  // The message tells which check came first. The RSA key is refused by its type although the
  // signature field is still ed25519, and a version cut to 2 of its 4 bytes is reported as
  // unknown, not as truncated.
  struct Caso {
    const char* nome;
    std::string texto;
    std::string erro;  // empty: accepted
  } casos[] = {
      {"BOM, CRLF e linhas em branco no fim",
       "\xEF\xBB\xBF" + std::regex_replace(boa, std::regex("\n"), "\r\n") + "\r\n\r\n", ""},
      {"comentário antes", "# assinatura\n" + boa, "texto a mais em volta da assinatura"},
      {"texto depois", boa + "fim", "texto a mais em volta da assinatura"},
      {"sem armadura", b64, "não é uma assinatura do ssh-keygen (falta -----BEGIN SSH SIGNATURE-----)"},
      {"fim antes do começo", "-----END SSH SIGNATURE-----\n-----BEGIN SSH SIGNATURE-----\n",
       "não é uma assinatura do ssh-keygen (falta -----BEGIN SSH SIGNATURE-----)"},
      {"base64 quebrado", "-----BEGIN SSH SIGNATURE-----\nU1NIU0lH*\n-----END SSH SIGNATURE-----",
       "assinatura com base64 inválido"},
      {"sem SSHSIG", com([](Partes& p) { p.magica = "SSHSIX"; }), "assinatura sem o cabeçalho SSHSIG"},
      {"versão 2", com([](Partes& p) { p.versao = std::string("\0\0\0\2", 4); }),
       "versão de assinatura desconhecida"},
      {"versão cortada", "-----BEGIN SSH SIGNATURE-----\n" + base64Codificar(std::string("SSHSIG\0\0", 8)) +
                             "\n-----END SSH SIGNATURE-----",
       "versão de assinatura desconhecida"},
      {"dados a mais", com([](Partes& p) { p.resto = "z"; }), "assinatura com dados a mais"},
      {"chave RSA", com([&](Partes& p) { p.chave = *blobRSA; }),
       "chave do tipo \"ssh-rsa\": só ssh-ed25519 é aceita"},
      {"chave curta", com([&](Partes& p) { p.chave = blobEd25519("ssh-ed25519", "curta"); }),
       "chave ed25519 malformada"},
      {"chave vazia", com([](Partes& p) { p.chave = "ab"; }), "chave pública malformada"},
      {"outro uso", com([](Partes& p) { p.ns = "file"; }),
       "assinatura feita para outro uso (-n file; o certo é -n tavik-atualizacao)"},
      {"sha384", com([](Partes& p) { p.hashAlg = "sha384"; }),
       "resumo \"sha384\" não aceito (só sha512 ou sha256)"},
      {"assinatura rsa", com([&](Partes& p) { p.assin = blobEd25519("rsa-sha2-512", sig->assin); }),
       "assinatura que não é ed25519"},
      {"assinatura curta", com([&](Partes& p) { p.assin = blobEd25519("ssh-ed25519", sig->assin.substr(1)); }),
       "assinatura ed25519 malformada"},
      {"assinatura com sobra", com([&](Partes& p) { p.assin += "x"; }), "assinatura ed25519 malformada"},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = lerSSHSIG(c.texto, ns);
    if (c.erro.empty()) {
      EXPECT_TRUE(r) << r.error().msg;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().msg, c.erro);
    }
  }

  // a signature cut in the middle of its strings
  std::string b = "SSHSIG" + std::string("\0\0\0\1", 4);
  sshPorString(b, base.chave);
  // Announces a namespace of 0x50 = 80 bytes but supplies 5, so the reader must compare the length
  // with what is left before taking it.
  b += std::string("\0\0\0\x50", 4) + "curto";
  auto cortada = lerSSHSIG("-----BEGIN SSH SIGNATURE-----\n" + base64Codificar(b) +
                               "\n-----END SSH SIGNATURE-----\n",
                           ns);
  ASSERT_FALSE(cortada);
  EXPECT_EQ(cortada.error().msg, "assinatura truncada ou malformada");
}

TEST(Sshsig, LimiteDeTamanho) {
  Chaves ch;
  std::string boa = ch.assinar("vendedor", ns, "x");
  // The subtraction below is unsigned and would wrap for a longer signature.
  ASSERT_LT(boa.size(), 8192u);
  std::string exata = boa + std::string(8192 - boa.size(), '\n');
  EXPECT_TRUE(lerSSHSIG(exata, ns));
  // 8192 bytes pass and 8193 do not. The limit counts the text as received, including trailing
  // blank lines that are otherwise ignored.
  auto grande = lerSSHSIG(exata + "\n", ns);
  ASSERT_FALSE(grande);
  EXPECT_EQ(grande.error().msg, "assinatura grande demais");
}

TEST(Sshsig, OutroUsoComCaracteresDeControle) {
  // A filler key and signature are enough, as lerSSHSIG refuses the namespace without verifying
  // the signature. The control byte and the two-byte é become one ? each, so the 40 characters
  // kept are the a, two ? and 37 of the 50 n.
  Partes p = Partes::de(std::string(32, 'k'), "a\x01\xC3\xA9" + std::string(50, 'n'), std::string(64, 's'));
  auto r = lerSSHSIG(p.armadura(), ns);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "assinatura feita para outro uso (-n a??" + std::string(37, 'n') +
                               "…; o certo é -n tavik-atualizacao)");
}

TEST(Sshsig, FormaCurta) {
  EXPECT_EQ(sshCurto("ssh-rsa"), "ssh-rsa");
  EXPECT_EQ(sshCurto("a\tb\x7F"), "a?b?");
  EXPECT_EQ(sshCurto("ç\xFF"), "??");  // one character, one stray byte
  EXPECT_EQ(sshCurto(std::string(40, 'x')), std::string(40, 'x'));
  EXPECT_EQ(sshCurto(std::string(41, 'x')), std::string(40, 'x') + "…");
}

TEST(Sshsig, LinhasDeChavePublica) {
  Chaves ch;
  std::string a = ch.publica("a"), b = ch.publica("b"), rsa = ch.publica("rsa", "rsa");
  // Keys are separated by line breaks or by ;, while the BOM, blank lines, # comments and
  // indentation are skipped. The repeated key is kept, hence 3 entries.
  auto lista = lerChavesPublicasSSH("\xEF\xBB\xBF" + a + "\n\n# reserva:\n  " + b + " ; " + a + "\r\n");
  ASSERT_TRUE(lista) << lista.error().msg;
  ASSERT_EQ(lista->size(), 3u);
  EXPECT_EQ((*lista)[0], (*lista)[2]);
  EXPECT_NE((*lista)[0], (*lista)[1]);

  // One unacceptable key fails the whole list, even after a good one.
  auto comRSA = lerChavesPublicasSSH(a + "\n" + rsa);
  ASSERT_FALSE(comRSA);
  EXPECT_EQ(comRSA.error().msg, "chave do tipo \"ssh-rsa\": só ssh-ed25519 é aceita");

  // Text without keys is a success with an empty list, so a caller that needs a key must check for
  // that.
  auto vazia = lerChavesPublicasSSH(" \n# nada\n;");
  ASSERT_TRUE(vazia);
  EXPECT_TRUE(vazia->empty());

  // The type inside the blob decides: the ssh-dss case is announced as ssh-ed25519 in the text and
  // is still refused. AAAB decodes to 3 bytes, too few for a 4-byte length.
  struct Caso {
    std::string linha, erro;
  } casos[] = {
      {"ssh-ed25519", "linha de chave pública incompleta (esperado: ssh-ed25519 AAAA…)"},
      {"ssh-ed25519 AAAA*", "chave pública com base64 inválido"},
      {"ssh-ed25519 " + base64Codificar(blobEd25519("ssh-ed25519", std::string(33, 'k'))),
       "chave ed25519 malformada"},
      {"ssh-ed25519 " + base64Codificar(blobEd25519("ssh-dss", std::string(32, 'k'))),
       "chave do tipo \"ssh-dss\": só ssh-ed25519 é aceita"},
      {"ssh-ed25519 AAAB", "chave pública malformada"},
  };
  for (auto& c : casos) {
    auto r = lerChavePublicaSSH(c.linha);
    ASSERT_FALSE(r) << c.linha;
    EXPECT_EQ(r.error().msg, c.erro);
  }
}

TEST(Sshsig, DigitalIgualAoDoSshKeygen) {
  Chaves ch;
  for (const char* nome : {"a", "b"}) {
    auto k = lerChavePublicaSSH(ch.publica(nome));
    ASSERT_TRUE(k);
    std::string d = digitalChaveSSH(*k);
    EXPECT_EQ(d, ch.digital(nome));
    // "SHA256:" takes 7 characters, and the 32-byte digest takes 43 in base64 without its padding
    // sign.
    EXPECT_EQ(d.size(), 7u + 43u);
  }
}
}  // namespace
