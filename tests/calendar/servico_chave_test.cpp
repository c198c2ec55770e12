// The service key's id and the values the service seals with it, made by python3's hmac and
// python3-cryptography's AES-GCM rather than by our own code.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "calendar/gagenda_servico_chave.hpp"
#include "cloud/rotulos.hpp"
#include "tests/apoio/rodar.hpp"

namespace {
// Checks how the service key is read, how its id is derived and how values are sealed and opened,
// with Python run as a child process as the second opinion. One key feeds both sides: the C++ code
// reads it through gaChaveDe, and the scripts get the same Base64 text as an argument. Seals are
// tried in both directions, from selar to gaAbrirSelo and from gaSelar to Python. Both must agree
// on one layout: Base64 over a 12-byte nonce, the ciphertext and its tag, with label, account,
// professional and field joined by '|' as associated data.
const std::string chaveB64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // bytes 0..31

TEST(ServicoChave, RotulosExatos) {
  EXPECT_EQ(std::string(rotulo::gagendaKid), "tavik-gagenda-kid");
  EXPECT_EQ(rotulo::gagendaKid.size(), 17u);
  EXPECT_EQ(std::string(rotulo::gagendaSelo), "tavik-gagenda");
  EXPECT_EQ(rotulo::gagendaSelo.size(), 13u);
}

TEST(ServicoChave, ChaveDe) {
  auto k = gaChaveDe("  " + chaveB64 + "\n");
  ASSERT_TRUE(k);
  ASSERT_EQ(k->size(), 32u);
  EXPECT_EQ((*k)[31], '\x1f');
  // Refused in turn: no text, too few bytes, the right key without its '=' padding, too many
  // bytes, and the URL-safe characters '_' and '-'.
  for (std::string ruim : {"", "AAEC", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8fIA==",
                           "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh_-"})
    EXPECT_FALSE(gaChaveDe(ruim)) << ruim;
}

TEST(ServicoChave, KidIgualAoPython) {
  auto py = apoio::rodar({apoio::python3(), "-c",
                          "import base64,hmac,hashlib,sys; print(hmac.new(base64.b64decode(sys.argv[1]), "
                          "b'tavik-gagenda-kid', hashlib.sha256).hexdigest()[:16])",
                          chaveB64});
  ASSERT_EQ(py.status, 0);
  // Python's print ends the line, so the newline is added to our side; the id itself is 16 hex
  // digits, the first 8 bytes of the HMAC.
  EXPECT_EQ(gaKid(*gaChaveDe(chaveB64)) + "\n", py.texto);
  EXPECT_NE(gaKid(std::string(32, '\0')), gaKid(*gaChaveDe(chaveB64)));
}

// The value sealed by python3-cryptography for this account, professional and field.
std::string selar(const std::string& conta, const std::string& prof, const std::string& campo, const std::string& txt) {
  // The nonce is random, so the sealed text differs on each call and only the opened text can be
  // compared.
  auto py = apoio::rodar({apoio::python3(), "-c",
                          "import base64,os,sys\n"
                          "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                          "k=base64.b64decode(sys.argv[1]); n=os.urandom(12)\n"
                          "ad=('tavik-gagenda|'+sys.argv[2]+'|'+sys.argv[3]+'|'+sys.argv[4]).encode()\n"
                          "print(base64.b64encode(n+AESGCM(k).encrypt(n,sys.argv[5].encode(),ad)).decode())",
                          chaveB64, conta, prof, campo, txt});
  EXPECT_EQ(py.status, 0);
  // Drops print's newline; on empty output the length wraps to npos and the result is just an
  // empty string.
  return py.texto.substr(0, py.texto.size() - 1);
}

TEST(ServicoChave, AbrirSelo) {
  const std::string k = *gaChaveDe(chaveB64);
  const std::string cal = selar("conta-1", "pr1", "cal", "abc@group.calendar.google.com");
  auto r = gaAbrirSelo(k, "conta-1", "pr1", "cal", cal);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(*r, "abc@group.calendar.google.com");
  EXPECT_EQ(*gaAbrirSelo(k, "conta-1", "pr1", "email", selar("conta-1", "pr1", "email", "Ana@x.com")), "Ana@x.com");
  // bound to the account, the professional and the field, and to the key
  EXPECT_FALSE(gaAbrirSelo(k, "conta-2", "pr1", "cal", cal));
  EXPECT_FALSE(gaAbrirSelo(k, "conta-1", "pr2", "cal", cal));
  EXPECT_FALSE(gaAbrirSelo(k, "conta-1", "pr1", "email", cal));
  EXPECT_FALSE(gaAbrirSelo(std::string(32, 'x'), "conta-1", "pr1", "cal", cal));
  // damaged, short or not Base64
  std::string b = *base64Decodificar(cal);
  // Byte 14 lies past the 12-byte nonce, in the ciphertext, so one flipped bit there must fail the
  // tag check.
  b[14] ^= 1;
  EXPECT_FALSE(gaAbrirSelo(k, "conta-1", "pr1", "cal", base64Codificar(b)));
  // 27 bytes is one short of the smallest seal, a 12-byte nonce plus a 16-byte tag, and gets its
  // own error message.
  auto curto = gaAbrirSelo(k, "conta-1", "pr1", "cal", base64Codificar(std::string(27, 'a')));
  ASSERT_FALSE(curto);
  EXPECT_EQ(curto.error().msg, "selo cortado");
  EXPECT_FALSE(gaAbrirSelo(k, "conta-1", "pr1", "cal", "não é base64"));
}

// The service's seal, opened by python3-cryptography: the same bytes the program's opening reads.
TEST(ServicoChave, SeloDoServicoAbreNoPython) {
  const std::string k = *gaChaveDe(chaveB64);
  const std::string texto = "Agenda da Dra. Ána <cal>";
  std::string um = gaSelar(k, "conta-1", "pr1", "cal", texto), dois = gaSelar(k, "conta-1", "pr1", "cal", texto);
  // Repeating a nonce under one key breaks GCM, so even identical input must seal differently.
  EXPECT_NE(um, dois) << "cada selo com seu próprio nonce";
  auto py = apoio::rodar({apoio::python3(), "-c",
                          "import base64,sys\n"
                          "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                          "k=base64.b64decode(sys.argv[1]); b=base64.b64decode(sys.argv[2])\n"
                          "ad=b'tavik-gagenda|conta-1|pr1|cal'\n"
                          "sys.stdout.write(AESGCM(k).decrypt(b[:12],b[12:],ad).decode())",
                          chaveB64, um});
  ASSERT_EQ(py.status, 0);
  EXPECT_EQ(py.texto, texto);
  EXPECT_EQ(*gaAbrirSelo(k, "conta-1", "pr1", "cal", dois), texto);
  EXPECT_FALSE(gaAbrirSelo(k, "conta-1", "pr1", "email", um));
}
}  // namespace
