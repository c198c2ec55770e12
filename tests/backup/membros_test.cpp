// The hand-over's code, key derivation and envelope against an independent Python implementation
// (membros_oracle.py, python3-cryptography) that reads the same labels from the program's header.
#include <gtest/gtest.h>

#include <sstream>

#include "backup/membros.hpp"
#include "base/base64.hpp"
#include "base/resumo.hpp"
#include "tests/apoio/rodar.hpp"

namespace {
// Runs the Python script as a separate process and compares its printed lines with what the
// program's own functions return. Codes are computed on both sides from the same text, and
// envelopes are sealed on one side and opened on the other, so an error made the same way in
// sealing and opening would still show. The remaining tests need no Python: they feed damaged
// envelopes, bad public keys and typed codes to the program alone.
apoio::Saida oraculo(std::vector<std::string> args) {
  args.insert(args.begin(), {apoio::python3(), std::string(TAVIK_FONTES) + "/tests/backup/membros_oracle.py"});
  return apoio::rodar(args);
}

// Lines count from 0, and the line break is left out.
std::string linha(const std::string& s, int n) {
  std::istringstream in(s);
  std::string l;
  for (int i = 0; i <= n; ++i) std::getline(in, l);
  return l;
}

// Takes two digits per byte, so "0a1f" gives the bytes 10 and 31; an odd last digit is ignored.
std::string deHex(const std::string& h) {
  std::string r;
  for (size_t i = 0; i + 1 < h.size(); i += 2) r += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return r;
}

// 32 bytes that all differ, so a shifted or swapped byte would show in the comparison.
const std::string chave = deHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}  // namespace

TEST(Membros, CodigoIgualAoDoPython) {
  // The last text is not a key at all: the code is worked out from the text as given.
  for (std::string pub : {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "l8atcJIYwPqDYf4l/7KgGpLP3FVM7fvO5JFESpRImj0=",
                          "qualquer texto"}) {
    SCOPED_TRACE(pub);
    std::string c = codigoChave(pub);
    EXPECT_EQ(c.size(), 27u);
    auto py = oraculo({"codigo", pub});
    ASSERT_EQ(py.status, 0);
    EXPECT_EQ(c + "\n", py.texto);
    // The same key must give the same code each time, or the two people could not compare it.
    EXPECT_EQ(codigoChave(pub), c);
  }
}

TEST(Membros, EnvelopeDoProgramaAbreNoPythonEOContrario) {
  auto par = oraculo({"par"});
  ASSERT_EQ(par.status, 0);
  // The script prints the private key in hex on the first line and the public key on the second.
  std::string privada = deHex(linha(par.texto, 0)), pub = linha(par.texto, 1);
  auto pubAqui = pubDaPrivada(privada);
  ASSERT_TRUE(pubAqui);
  EXPECT_EQ(*pubAqui, pub);

  auto env = embrulharParaMembro(chave, pub);
  ASSERT_TRUE(env) << env.error().msg;
  // Base64 writes 4 characters for every 3 bytes begun: 92 bytes make 31 groups, and 31 * 4 = 124.
  EXPECT_EQ(env->size(), 124u);
  EXPECT_EQ(base64Decodificar(*env)->size(), 92u);
  auto aberto = oraculo({"abrir", *env, linha(par.texto, 0)});
  ASSERT_EQ(aberto.status, 0);
  EXPECT_EQ(aberto.texto, hexMinusculo(chave) + "\n");
  // a fresh key pair per envelope
  EXPECT_NE(embrulharParaMembro(chave, pub)->substr(0, 43), env->substr(0, 43));

  // Now the other way round: Python seals for a pair made by the program.
  auto meu = parMembroNovo();
  ASSERT_TRUE(meu);
  auto doPython = oraculo({"embrulhar", hexMinusculo(chave), meu->pub});
  ASSERT_EQ(doPython.status, 0);
  auto k = abrirDoTitular(linha(doPython.texto, 0), meu->privada);
  ASSERT_TRUE(k) << k.error().msg;
  EXPECT_EQ(*k, chave);
}

TEST(Membros, EnvelopesRecusados) {
  auto meu = parMembroNovo(), outro = parMembroNovo();
  ASSERT_TRUE(meu && outro);
  // Sealed for outro but opened below with the private key of meu.
  std::string env = *embrulharParaMembro(chave, outro->pub);
  std::string bytes = *base64Decodificar(env);
  std::string virado = bytes;
  virado[60] ^= 1;
  // The message tells the two kinds apart: the short one is for input that is not 92 bytes of
  // Base64, the longer one for 92 bytes that do not open.
  struct Caso {
    const char* nome;
    std::string envelope, erro;
  } casos[] = {
      {"para outro computador", env, "a chave veio estragada ou não é para este computador"},
      {"um byte trocado", base64Codificar(virado), "a chave veio estragada ou não é para este computador"},
      {"cortado a 91 bytes", base64Codificar(bytes.substr(0, 91)), "a chave veio estragada"},
      {"93 bytes", base64Codificar(bytes + "x"), "a chave veio estragada"},
      {"não é Base64", "***", "a chave veio estragada"},
      {"vazio", "", "a chave veio estragada"},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = abrirDoTitular(c.envelope, meu->privada);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, c.erro);
  }
  // "AAAA" is valid Base64 but only 3 bytes, and the last one is a single byte short of 32.
  for (std::string ruim : std::vector<std::string>{"", "abc", "AAAA", base64Codificar(std::string(31, 'x'))}) {
    auto r = embrulharParaMembro(chave, ruim);
    ASSERT_FALSE(r) << ruim;
    EXPECT_EQ(r.error().msg, "chave pública inválida");
  }
}

TEST(Membros, DigitosDigitados) {
  const std::string pub = "l8atcJIYwPqDYf4l/7KgGpLP3FVM7fvO5JFESpRImj0=";
  std::string c = codigoChave(pub);
  std::string d;
  for (char x : c)
    if (x != ' ') d += x;
  ASSERT_EQ(d.size(), 21u);
  std::string errado = d;
  // Raises the last digit by one, with 9 going round to 0, so the text keeps 21 digits and only
  // the value is wrong.
  errado[20] = errado[20] == '9' ? '0' : char(errado[20] + 1);
  // Spaces, tabs, dots and hyphens are ignored wherever they stand, but all 21 digits must be
  // there: 20 or 22 are refused even when the rest agrees.
  struct Caso {
    std::string digitado;
    bool vale;
  } casos[] = {
      {c, true},
      {d, true},
      {d.substr(0, 3) + "." + d.substr(3, 9) + "-" + d.substr(12) + "  ", true},
      {" " + d.substr(0, 10) + "\t" + d.substr(10), true},
      {d.substr(0, 20), false},
      {d + "1", false},
      {errado, false},
      {"", false},
  };
  for (auto& k : casos) EXPECT_EQ(confereCodigoFim(pub, k.digitado), k.vale) << k.digitado;
  EXPECT_FALSE(confereCodigoFim("", d));
}
