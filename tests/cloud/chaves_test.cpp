// Key wrapping, the key file and the recovery key; Argon2id checked with python3-argon2.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "cloud/copia_nuvem_chaves.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "base/resumo.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/cloud/selo_independente.hpp"

namespace {
using apoio::valor;

// Wraps a random 32-byte key under a password and opens it again, crossing the program's own code
// with a separate Python helper run as a process. The fixture gives each test a fresh key and a
// folder that is deleted afterwards; wrappings reach the helper as a JSON file there and come back
// from it as JSON text. Later tests cover the recovery code's format and key files that must be
// refused, and those need no fixture.
struct Chaves : ::testing::Test {
  std::string pasta = apoio::pastaTemporaria("chaves");
  std::string chave = *bytesAleatorios(32);
  ~Chaves() override { std::filesystem::remove_all(pasta); }

  // Python's Argon2id and AES-GCM open the wrapping: the key in hex, or nothing.
  std::optional<std::string> pyDesembrulhar(const std::string& senha, const cnEmbrulho& e) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // helper opens it.
    std::ofstream(pasta + "/e.json") << cnEmbrulhoJSON(e).dump();
    auto r = apoio::seloIndependente({"desembrulhar", senha, pasta + "/e.json"});
    // A refused password shows as a non-zero exit. Comparing the empty result with the expected
    // hex then fails, since nullopt equals no string.
    if (r.status != 0) return std::nullopt;
    return r.texto.substr(0, r.texto.find('\n'));
  }
  // Extra arguments follow the password and set the cost; with none, the helper uses its defaults.
  // Output that is not JSON makes json::parse throw, which ends the test.
  cnEmbrulho pyEmbrulhar(const std::string& senha, std::vector<std::string> tmp = {}) {
    std::vector<std::string> a = {"embrulhar", hexMinusculo(chave), senha};
    a.insert(a.end(), tmp.begin(), tmp.end());
    auto r = apoio::seloIndependente(a);
    EXPECT_EQ(r.status, 0);
    return *cnEmbrulhoDeJSON(json::parse(r.texto));
  }
};
}  // namespace

TEST_F(Chaves, ArquivoAbreComSenhaEComRecuperacao) {
  std::string rec = *cnNovaRecuperacao();
  auto c = cnNovasChaves(chave, "Sorriso çã 2025", rec);
  ASSERT_TRUE(c);
  auto j = cnChavesJSON(*c);
  EXPECT_EQ(j["formato"], "tavik-nuvem-chaves");
  EXPECT_EQ(j["versao"], 1);
  // The offset has to be numeric, such as -03:00; a trailing Z would not match.
  EXPECT_TRUE(std::regex_match(j["criada"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[-+]\d\d:\d\d)")));
  for (const char* w : {"senha", "recuperacao"}) {
    EXPECT_EQ(j[w]["kdf"], "argon2id");
    EXPECT_EQ(j[w]["t"], 3);
    EXPECT_EQ(j[w]["m"], 65536);
    EXPECT_EQ(j[w]["p"], 4);
    // Base64 lengths: a 16-byte salt takes 24 characters, a 12-byte nonce 16, and the 32-byte key
    // plus the 16-byte GCM tag, 48 bytes, takes 64.
    EXPECT_EQ(j[w]["sal"].get<std::string>().size(), 24u);
    EXPECT_EQ(j[w]["nonce"].get<std::string>().size(), 16u);
    EXPECT_EQ(j[w]["chave"].get<std::string>().size(), 64u);
  }
  EXPECT_NE(j["senha"]["sal"], j["recuperacao"]["sal"]);

  // an independent Argon2id opens both wrappings
  EXPECT_EQ(pyDesembrulhar("Sorriso çã 2025", c->senha), hexMinusculo(chave));
  // The recovery wrapping is keyed by the normalised code, so another implementation must strip
  // the dashes before deriving.
  EXPECT_EQ(pyDesembrulhar(*cnNormRecuperacao(rec), c->recuperacao), hexMinusculo(chave));

  // the file as stored, read back
  auto lido = cnChavesDeJSON(json::parse(j.dump()));
  ASSERT_TRUE(lido);
  EXPECT_EQ(valor(lido->abrir("Sorriso çã 2025")), chave);
  std::string minusculo = rec;
  for (auto& ch : minusculo) ch = char(std::tolower((unsigned char)ch));
  std::string semTracos = *cnNormRecuperacao(rec);
  // Position 14 falls right after the third group (4+1+4+1+4), so the line break lands before a
  // dash, as in a code wrapped on paper.
  std::string espacado = " " + rec.substr(0, 14) + "\n" + rec.substr(14) + "\r\n";
  for (const std::string& t : {rec, minusculo, semTracos, espacado})
    EXPECT_EQ(valor(lido->abrir(t)), chave) << t;
  // Passwords are case-sensitive, and a code one symbol short is refused. The message is the same
  // for all three, so it does not tell which wrapping was tried.
  for (const std::string& t :
       {std::string("sorriso çã 2025"), std::string(""), semTracos.substr(1)}) {
    auto e = lido->abrir(t);
    ASSERT_FALSE(e) << t;
    EXPECT_EQ(e.error().msg, "chave errada");
  }
}

TEST_F(Chaves, EmbrulhoDaOutraImplementacaoAbre) {
  EXPECT_EQ(valor(cnDesembrulhar("senha-de-seguranca", pyEmbrulhar("senha-de-seguranca"))), chave);
}

TEST_F(Chaves, ParametrosForaDaFaixaVoltamAoPadrao) {
  // made with the defaults; the file claims other values
  cnEmbrulho feito = pyEmbrulhar("abc");
  // A cost outside its range is replaced by the default, so a wrapping made with defaults still
  // opens. t=2 is in range and is used as given, which derives another key and fails.
  struct Caso {
    uint32_t t, m;
    uint8_t p;
    bool abre;
  } casos[] = {
      {0, 65536, 4, true},  {21, 65536, 4, true}, {3, 4096, 4, true},   {3, 1048577, 4, true},
      {3, 65536, 20, true}, {3, 65536, 0, true},  {2, 65536, 4, false},
  };
  for (auto& c : casos) {
    cnEmbrulho e = feito;
    e.t = c.t;
    e.m = c.m;
    e.p = c.p;
    auto r = cnDesembrulhar("abc", e);
    EXPECT_EQ(bool(r), c.abre) << c.t << " " << c.m << " " << int(c.p);
    if (!r) {
      EXPECT_EQ(r.error().msg, "chave errada");
    }
  }
  // in range and not the defaults: used as given
  cnEmbrulho leve = pyEmbrulhar("abc", {"1", "8192", "1"});
  EXPECT_EQ(valor(cnDesembrulhar("abc", leve)), chave);
}

TEST_F(Chaves, ErrosDoDesembrulho) {
  // Each case changes one field of a copy of this good wrapping, so its error comes from that
  // field or from the password.
  cnEmbrulho bom = *cnEmbrulhar(chave, "xyz");
  EXPECT_EQ(valor(cnDesembrulhar("xyz", bom)), chave);
  auto com = [&](auto mudar) {
    cnEmbrulho e = bom;
    mudar(e);
    return e;
  };
  // An unusable nonce or key is reported as damaged, while a salt that is not Base64 reads as a
  // wrong key. The last case shows that a trailing space counts as part of the password.
  struct Caso {
    const char* nome;
    cnEmbrulho e;
    std::string senha, erro;
  } casos[] = {
      {"scrypt", com([](cnEmbrulho& e) { e.kdf = "scrypt"; }), "xyz",
       "formato de chave desconhecido"},
      {"sem chave", com([](cnEmbrulho& e) { e.chave = ""; }), "xyz",
       "formato de chave desconhecido"},
      {"nonce de 16 bytes", com([](cnEmbrulho& e) { e.nonce = "AAAAAAAAAAAAAAAAAAAAAA=="; }), "xyz",
       "chave estragada"},
      {"nonce não Base64", com([](cnEmbrulho& e) { e.nonce = "!!!!"; }), "xyz", "chave estragada"},
      {"chave não Base64", com([](cnEmbrulho& e) { e.chave = "abc"; }), "xyz", "chave estragada"},
      {"sal não Base64", com([](cnEmbrulho& e) { e.sal = "@@"; }), "xyz", "chave errada"},
      {"senha errada", bom, "xyz ", "chave errada"},
  };
  for (auto& c : casos) {
    auto r = cnDesembrulhar(c.senha, c.e);
    ASSERT_FALSE(r) << c.nome;
    EXPECT_EQ(r.error().msg, c.erro) << c.nome;
  }
  EXPECT_FALSE(pyDesembrulhar("xyz ", bom));
}

TEST(Recuperacao, FormaENormalizacao) {
  std::set<std::string> vistas;
  for (int i = 0; i < 20; ++i) {
    std::string r = *cnNovaRecuperacao();
    ASSERT_TRUE(std::regex_match(r, std::regex("([2-9A-HJ-NP-Z]{4}-){5}[2-9A-HJ-NP-Z]{4}"))) << r;
    std::string sem = r;
    std::erase(sem, '-');
    EXPECT_EQ(cnNormRecuperacao(r), sem);
    vistas.insert(r);
  }
  EXPECT_EQ(vistas.size(), 20u);

  // Case, dashes and whitespace are forgiven; what remains must be exactly 24 symbols of the
  // alphabet. The refused ones include 23 symbols, 25 symbols, and an underscore, which is not a
  // separator.
  struct Caso {
    std::string texto;
    std::optional<std::string> norm;
  } casos[] = {
      {"abcd-efgh-jkmn-pqrs-tuvw-xyz2", "ABCDEFGHJKMNPQRSTUVWXYZ2"},
      {" AbCd EfGh\tJKMN\npqrs\r\ntuvw xyz2 ", "ABCDEFGHJKMNPQRSTUVWXYZ2"},
      {"ABCDEFGHJKMNPQRSTUVWXYZ2", "ABCDEFGHJKMNPQRSTUVWXYZ2"},
      {"ABCDEFGHJKMNPQRSTUVWXYZ0", std::nullopt},
      {"ABCDEFGHJKMNPQRSTUVWXYZ1", std::nullopt},
      {"ABCDEFGHJKMNPQRSTUVWXYZI", std::nullopt},
      {"ABCDEFGHJKMNPQRSTUVWXYZO", std::nullopt},
      {"abcdefghjkmnpqrstuvwxyzo", std::nullopt},
      {"ABCDEFGHJKMNPQRSTUVWXYZ", std::nullopt},
      {"ABCDEFGHJKMNPQRSTUVWXYZ22", std::nullopt},
      {"ABCD_EFGHJKMNPQRSTUVWXYZ2", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : casos) EXPECT_EQ(cnNormRecuperacao(c.texto), c.norm) << c.texto;
}

TEST(ArquivoDeChaves, FormaQueNaoEhAMesma) {
  // A wrong type or a number that does not fit refuses the whole file: 300 is past a uint8_t, -1
  // is negative and 1.5 is not an integer.
  for (const char* t :
       {R"([])", R"({"versao":"1"})", R"({"senha":{"p":300}})", R"({"senha":{"t":-1}})",
        R"({"senha":{"m":1.5}})", R"({"recuperacao":"x"})"}) {
    auto r = cnChavesDeJSON(json::parse(t));
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error().msg, "formato de chave desconhecido") << t;
  }
  // unknown keys are left out, missing ones read as empty
  auto r = cnChavesDeJSON(json::parse(R"({"outra":1,"senha":{"kdf":"argon2id"}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->senha.kdf, "argon2id");
  // The wrapping has no key, yet abrir reports a wrong key, not the unknown format that
  // cnDesembrulhar gives for an empty one.
  EXPECT_EQ(r->abrir("x").error().msg, "chave errada");
}
