// The learning rules of the user's corrections, the list and terms of the open account's folder,
// and the speech model's prompt grown by the learned terms.
#include <gtest/gtest.h>

#include <filesystem>

#include "dictation/voz_aprende.hpp"
#include "dictation/voz_nativo.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "dictation/ganchos_ditado.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/dictation/apoio_voz.hpp"

namespace fs = std::filesystem;

TEST(VozAprende, Regras) {
  // mao tells a pair taught by hand from one merely sighted. Teaching lifts the letter rules
  // (length, distance, inflection), but the refusals for digits, number words, units, sides,
  // negation and the like hold for both.
  struct Caso {
    const char* de;
    const char* para;
    bool mao, pode;
  };
  const Caso casos[] = {
      {"obtourado", "obturado", false, true},
      {"  gutta   percha ", "guta-percha", false, true},
      {"endodontico", "endodôntico", false, true},    // accents only
      {"Endo-dontico", "endodôntico", false, true},   // and a hyphen
      {"restauracao", "restauracoes", false, false},  // an inflection
      {"obturado", "obturada", false, false},
      {"obturado", "obturada", true, true},           // taught: no letter rule
      {"casa", "cola", false, false},                 // distance 2, limit 1
      {"abcdefghij", "abcdefghiz", false, true},      // distance 1, limit 4
      {"abcdefghij", "abcdezzzzz", false, false},     // distance 5, limit 4
      {"ped", "pede", false, false},                  // fewer than 4 letters
      {"lima 25", "lima vinte", true, false},         // a digit
      {"lima vinte", "lima trinta", true, false},     // number words
      {"cinco mg", "cinco ml", true, false},
      {"dois comprimidos", "duas capsulas", true, false},
      {"dente", "elemento", true, false},
      {"lado direito", "lado esquerdo", true, false},
      {"não dói", "dói", true, false},
      {"mesioclusal", "mésio-oclusal", true, false},  // a forbidden beginning
      {"palatinização", "palatalização", true, false},
      {"uma duas tres quatro", "x", true, false},
      {"gengiva inflamada e sangrante", "gengivite", true, false},  // four words
      {"gengiva, inflamada", "gengivite", true, false},             // punctuation
      {"Gengivite", "gengivite", true, false},                      // the same but for case
      {"", "x", true, false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "a", true, false},  // 61
  };
  for (const auto& c : casos) {
    auto r = vozAprPode(c.de, c.para, c.mao);
    EXPECT_EQ(r.pode, c.pode) << c.de << " → " << c.para;
  }
  // The result carries the cleaned phrases as well as the verdict: outer white space is cut, and
  // an inner run, tabs included, becomes one space.
  auto r = vozAprPode("  gutta \t percha ", " guta-percha\n", false);
  EXPECT_EQ(r.de, "gutta percha");
  EXPECT_EQ(r.para, "guta-percha");
  EXPECT_EQ(vozAprDist(U"kitten", U"sitting"), 3u);
  EXPECT_EQ(vozAprDist(U"", U"abc"), 3u);
  // The distance counts code points, not UTF-8 bytes: ç → c and ã → a are one change each, so 2.
  EXPECT_EQ(vozAprDist(U"ção", U"cao"), 2u);
}

TEST(VozAprende, Limiar) {
  apoio::Variaveis v{{"TAVIK_VOZ_APRENDE_LIMIAR", std::nullopt}};
  // The order is the variable, then the account file's limiar, then 2. A limiar of 0 means the
  // file gives none.
  EXPECT_EQ(vozAprLimiar({}), 2);
  EXPECT_EQ(vozAprLimiar({.limiar = 5}), 5);
  // An unusable variable falls back to the file's 5, not to the default of 2.
  for (const char* t : {"0", "-3", "3x", ""}) {
    v.definir("TAVIK_VOZ_APRENDE_LIMIAR", t);
    EXPECT_EQ(vozAprLimiar({.limiar = 5}), 5) << t;
  }
  v.definir("TAVIK_VOZ_APRENDE_LIMIAR", "7");
  EXPECT_EQ(vozAprLimiar({.limiar = 5}), 7);
}

TEST(VozAprende, ArquivoIlegivelOuDeTiposErrados) {
  auto a = vozAprDeJSON(json::parse(R"({"limiar":"3","trocas":[7,{"de":"a","para":2,"n":"x","mao":true},
                                      {"de":"b","para":"c","n":4,"em":"2026-01-02"}]})"));
  // Reading is tolerant field by field. The text "3" is no number, so limiar becomes 0. The bare 7
  // in the list is dropped, while the entry with wrong types keeps its good fields and gets empty
  // or zero for the others, which leaves two of three.
  EXPECT_EQ(a.limiar, 0);
  ASSERT_EQ(a.trocas.size(), 2u);
  EXPECT_EQ(a.trocas[0].de, "a");
  EXPECT_EQ(a.trocas[0].para, "");
  EXPECT_TRUE(a.trocas[0].mao);
  EXPECT_EQ(a.trocas[1].n, 4);
  // Writing leaves out limiar when 0, mao when false and em when empty, but keeps "para" and "n"
  // even when they are empty or zero.
  EXPECT_EQ(vozAprTexto(a),
            "{\n  \"trocas\": [\n    {\n      \"de\": \"a\",\n      \"para\": \"\",\n      \"n\": 0,\n      \"mao\": true\n"
            "    },\n    {\n      \"de\": \"b\",\n      \"para\": \"c\",\n      \"n\": 4,\n      \"em\": \"2026-01-02\"\n    }\n  ]\n}");
}

namespace {
// Two account folders with their own learned pairs, and the slots that say which one is open.
struct PastasDeConta : ::testing::Test {
  std::string a = apoio::pastaTemporaria("voz-conta-a"), b = apoio::pastaTemporaria("voz-conta-b");
  std::string aberta;
  bool porteiro = false;
  apoio::Variaveis v{{"TAVIK_VOZ_APRENDE_LIMIAR", std::nullopt}};

  void SetUp() override {
    // The hooks read the members at each call, so a test switches accounts just by assigning
    // aberta or porteiro.
    gancho::pastaDados = [this] { return aberta; };
    gancho::contaPorteiro = [this] { return porteiro; };
  }
  void TearDown() override {
    // The hooks are global and hold this fixture's address. Left in place, they would point at a
    // destroyed object when the next caller used them.
    gancho::pastaDados = nullptr;
    gancho::contaPorteiro = nullptr;
    fs::remove_all(a);
    fs::remove_all(b);
  }
  static void escrever(const std::string& pasta, const std::string& texto) {
    std::ofstream(pasta + "/voz-aprendidas.json") << texto;
  }
};
}  // namespace

TEST_F(PastasDeConta, CadaContaComAsSuas) {
  // This file sets no limiar, so 2 applies: obtourado (n 2) is active, gase (n 1) is not, and
  // Pulpito is active with n 1 because it was taught.
  escrever(a, R"({"trocas":[{"de":"obtourado","para":"obturado","n":2},{"de":"gase","para":"gás","n":1},
                            {"de":"Pulpito","para":"pulpite","n":1,"mao":true}]})");
  escrever(b, R"({"limiar":1,"trocas":[{"de":"gase","para":"gás","n":1}]})");
  aberta = a;
  auto mapa = vozCorrecoesMapa();
  // The 105 built-in corrections plus obtourado and pulpito. gase is a built-in phrase already and
  // adds no key.
  EXPECT_EQ(mapa.size(), 107u);
  EXPECT_EQ(mapa["obtourado"], "obturado");
  EXPECT_EQ(mapa["gase"], "gaze");  // below the threshold: the built-in stays
  // The first letter's case follows the text being corrected: "Obtourado" gives "Obturado", and
  // the stored "Pulpito" still matches "pulpito".
  EXPECT_EQ(vozCorrigir("Obtourado com gase; pulpito", *vozCorrecoesAtuais()), "Obturado com gaze; pulpite");
  // Only the corrections of active pairs become terms, so gás is missing.
  EXPECT_EQ(vozAprTermos(), (std::vector<std::string>{"obturado", "pulpite"}));

  aberta = b;  // another account: its threshold of 1 makes its pair active
  EXPECT_EQ(vozCorrecoesMapa()["gase"], "gás");
  // Nothing from the first account carries over: its obtourado is left uncorrected as soon as the
  // open folder changes.
  EXPECT_EQ(vozCorrigir("Obtourado com gase", *vozCorrecoesAtuais()), "Obtourado com gás");

  porteiro = true;  // no account open: the built-in corrections only
  aberta = apoio::pastaTemporaria("voz-porteiro");
  escrever(aberta, R"({"trocas":[{"de":"obtourado","para":"obturado","mao":true}]})");
  EXPECT_EQ(vozCorrecoesMapa(), vozTabelaBase());
  EXPECT_TRUE(vozAprTermos().empty());
  fs::remove_all(aberta);
}

TEST_F(PastasDeConta, TermosNoPrompt) {
  const std::string& conjunto = apoio_voz::conjunto();
  ASSERT_FALSE(conjunto.empty());
  auto tok = vozLerTokenizador(conjunto + "/tokenizer.json");
  ASSERT_TRUE(tok) << tok.error().msg;
  // Building the prompt needs only the tokenizer and the fixed prompt's ids, so the engine is
  // filled by hand without opening a model.
  VozMotorNat m;
  m.tok = std::move(*tok);
  m.prompt = m.tok.codificar(vozPromptTexto);
  const std::string fixo(vozPromptTexto);

  aberta = a;  // no learned pairs: the fixed prompt
  EXPECT_EQ(promptAtual(m), m.prompt);

  // most reported first; "MTA" is in the fixed text already
  escrever(b, R"({"trocas":[{"de":"x","para":"MTA","n":9},{"de":"y","para":"gengivite","n":3},
                            {"de":"z","para":"periodontite","n":5},{"de":"w","para":"Periodontite","n":2}]})");
  aberta = b;
  // MTA has the highest count, 9, but is skipped. periodontite (5) comes before gengivite (3), and
  // "Periodontite" (2) is the same term in another case, so it is not repeated.
  EXPECT_EQ(promptAtual(m), m.tok.codificar(fixo + " periodontite, gengivite."));
  // Asking again must give the same ids: the terms are added to the fixed text, not to the prompt
  // already grown.
  EXPECT_EQ(promptAtual(m), m.tok.codificar(fixo + " periodontite, gengivite."));

  // many terms: the prompt stops before 201 ids, leaving out the term that would pass them
  std::string c = apoio::pastaTemporaria("voz-conta-c");
  std::string trocas;
  std::vector<std::string> termos;
  for (int i = 0; i < 80; ++i) {
    termos.push_back("termo" + std::string(1, char('a' + i % 26)) + std::string(1, char('a' + i / 26)) + "x");
    // The counts fall from 1000 to 921, so ordering by count gives the order of termos, and every
    // pair is well above the threshold.
    trocas += std::string(i ? "," : "") + R"({"de":"d)" + std::to_string(i) + R"(","para":")" + termos.back() +
              R"(","n":)" + std::to_string(1000 - i) + "}";
  }
  escrever(c, R"({"trocas":[)" + trocas + "]}");
  aberta = c;
  auto ids = promptAtual(m);
  std::string com;
  size_t k = 0;
  // The expected text is worked out apart from promptAtual. Each step encodes the whole candidate
  // with its closing full stop, since that counts towards the 200 too, and the loop stops at the
  // first term that would pass them.
  for (; k < termos.size(); ++k) {
    std::string mais = com + (k ? ", " : " ") + termos[k];
    if (m.tok.codificar(fixo + mais + ".").size() > 200) break;
    com = mais;
  }
  // At least one term must fit and at least one must not; otherwise the comparison below would say
  // nothing about the cut.
  ASSERT_GT(k, 0u);
  ASSERT_LT(k, termos.size());
  EXPECT_EQ(ids, m.tok.codificar(fixo + com + "."));
  EXPECT_LE(ids.size(), 200u);
  fs::remove_all(c);
}
