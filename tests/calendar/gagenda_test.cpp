// This computer's calendar-owner id, "gagenda.json" with its sealed tokens, and the digests the
// sign-in and the account tag rest on, checked against python3's hashlib and base64.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/log.hpp"
#include "calendar/gagenda.hpp"
#include "calendar/gagenda_google.hpp"
#include "plataforma/segredos.hpp"
#include "tests/data/apoio_dados.hpp"

namespace {
using nlohmann::json;

// Pins gaDesafio to the published S256 pair: SHA-256 of the verifier's text, then base64url
// without padding, so 32 digest bytes always give 43 characters.
TEST(PKCE, DesafioDoApendiceBDaRFC7636) {
  EXPECT_EQ(gaDesafio("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PKCE, DesafioEResumoComoOPython) {
  // The empty text and the accented one cover a digest of no bytes and one of UTF-8 bytes. No text
  // may hold a comma, since the lists reach Python joined by commas.
  std::vector<std::string> verifs, textos = {"ana@exemplo.com", "", "joão.dentista@clínica.com.br"};
  // 48 random bytes are 16 groups of 3, each giving 4 characters, hence 64. Likewise 12 bytes give
  // 16 characters, and 32 give 43 once the padding is left out.
  for (int i = 0; i < 20; ++i) verifs.push_back(gaSorteio(48));
  for (const auto& v : verifs) {
    ASSERT_EQ(v.size(), 64u);
    ASSERT_EQ(v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  }
  EXPECT_EQ(gaSorteio(12).size(), 16u);
  EXPECT_EQ(gaSorteio(32).size(), 43u);
  // Prints one line per verifier and then one per text, the order in which esperado is built
  // below. The text digest is cut to its first 24 hex digits, that is 12 bytes.
  const char* prog = R"(import sys, hashlib, base64
vs, ts = sys.argv[1].split(','), sys.argv[2].split(',')
for v in vs: print(base64.urlsafe_b64encode(hashlib.sha256(v.encode()).digest()).decode().rstrip('='))
for t in ts: print(hashlib.sha256(t.encode()).hexdigest()[:24])
)";
  std::string juntos, juntosT;
  for (const auto& v : verifs) juntos += (juntos.empty() ? "" : ",") + v;
  // The separator goes by index, not by whether the string is still empty, so an empty text keeps
  // its place in the list wherever it stands.
  for (size_t i = 0; i < textos.size(); ++i) juntosT += (i ? "," : "") + textos[i];
  auto s = apoio::rodar({apoio::python3(), "-c", prog, juntos, juntosT});
  ASSERT_EQ(s.status, 0);
  std::string esperado;
  for (const auto& v : verifs) esperado += gaDesafio(v) + "\n";
  for (const auto& t : textos) esperado += gaResumo(t) + "\n";
  EXPECT_EQ(s.texto, esperado);
}

// Keeps the configuration folder and the log inside the test's own data folder, so one search
// under pasta covers both. The base SetUp must run first because pasta comes from it, and the log
// is closed before the base TearDown.
struct GagendaArquivo : apoio::PastaDeDados {
  void SetUp() override {
    apoio::PastaDeDados::SetUp();
    ambiente.definir("XDG_CONFIG_HOME", pasta + "/config");
    ASSERT_TRUE(logAbrir(caminho("tavik.log")));
  }
  void TearDown() override {
    logFechar();
    apoio::PastaDeDados::TearDown();
  }
};

TEST_F(GagendaArquivo, IdDoComputador) {
  // The file's text is trimmed before it is judged: 7 characters are too few, 8 are enough, and a
  // valid id need not have the 16 characters of a generated one.
  struct Caso {
    std::optional<std::string> conteudo;
    std::string esperado;  // empty: a new 16-character id
  } casos[] = {{std::nullopt, ""}, {"1234567", ""}, {"  abc \n", ""}, {"12345678\n", "12345678"},
               {" \tid-de-outro-jeito  \r\n", "id-de-outro-jeito"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.conteudo.value_or("(nenhum)"));
    // Each case starts without the file; otherwise the id left by the case before would be read
    // back.
    std::filesystem::remove(caminho("gagenda-computador.id"));
    if (c.conteudo) escrever("gagenda-computador.id", *c.conteudo);
    std::string id = gaComputador();
    if (c.esperado.empty()) {
      EXPECT_EQ(id.size(), 16u);
      EXPECT_EQ(ler("gagenda-computador.id"), id);
    } else {
      // The caller gets the trimmed id while the file keeps its spaces and line breaks, so reading
      // a valid id never rewrites it.
      EXPECT_EQ(id, c.esperado);
      EXPECT_EQ(ler("gagenda-computador.id"), *c.conteudo) << "um id válido fica como está";
    }
    EXPECT_EQ(gaComputador(), id) << "a segunda chamada lê o mesmo";
  }
}

TEST_F(GagendaArquivo, GuardaOsTokensSeladosEApagaQuandoVazio) {
  // Both tokens below share this text, so a single search of the folder finds either one if it was
  // written in clear.
  const std::string segredo = "1//token-de-renovacao-que-nunca-aparece";
  gaConfig c;
  c.profs["p1"].token = segredo;
  c.profs["p1"].cal = "cal1@group.calendar.google.com";
  c.profs["p1"].enviados["a1"] = {"h1", "2031-03-10"};
  // The suffix makes this token differ from the one in profs, so the read-back would show a mix-up
  // between the two.
  c.restos.push_back({segredo + "-velho", "", "velho@group.calendar.google.com", "ana@exemplo.com", "p1", ""});
  c.desligarPend["p2"] = true;
  ASSERT_TRUE(gaGravar(pasta, c));
  json f = json::parse(ler("gagenda.json"));
  // The sealed token is stored under its own name, tokenCif, with a prefix that marks the sealed
  // form; the clear field must be absent, not just empty.
  EXPECT_TRUE(f["profs"]["p1"]["tokenCif"].get<std::string>().starts_with("dpapi:"));
  EXPECT_FALSE(f["profs"]["p1"].contains("token"));
  EXPECT_EQ(f["profs"]["p1"]["enviados"]["a1"], (json{{"h", "h1"}, {"d", "2031-03-10"}}));
  EXPECT_EQ(f["desligarPend"], (json{{"p2", true}}));
  EXPECT_FALSE(f["profs"]["p1"].contains("apagar")) << "falso, vazio e zero ficam de fora";
  // read back with the tokens opened
  gaConfig l = gaLer(pasta);
  EXPECT_EQ(l.profs["p1"].token, segredo);
  ASSERT_EQ(l.restos.size(), 1u);
  EXPECT_EQ(l.restos[0].token, segredo + "-velho");
  EXPECT_EQ(l.restos[0].prof, "p1");
  // no clear token anywhere in the folder nor in the log
  EXPECT_EQ(apoio::tudoSob(pasta).find("token-de-renovacao"), std::string::npos);

  // Saving a configuration with nothing in it removes the file instead of writing an empty object.
  gaConfig vazio;
  ASSERT_TRUE(gaGravar(pasta, vazio));
  EXPECT_FALSE(existe("gagenda.json"));
  ASSERT_TRUE(gaGravar(pasta, vazio)) << "sem arquivo também é sucesso";
}

TEST_F(GagendaArquivo, FalhaAoSelarDeixaOArquivoComoEstava) {
  gaConfig c;
  c.profs["p1"].token = "1//primeiro";
  ASSERT_TRUE(gaGravar(pasta, c));
  std::string antes = ler("gagenda.json");
  // Makes sealing fail in this process until the variable is removed, which stands for a key store
  // that refuses.
  ambiente.definir("TAVIK_TESTE_FALHA", "gagenda-selar:erro");
  // The callback returns true to ask for a write. Sealing p2 fails, so gaMudar reports failure and
  // the file must stay byte for byte the same, with p1 still in it.
  auto r = gaMudar(pasta, [](gaConfig& x) {
    x.profs["p2"].token = "1//segundo";
    return true;
  });
  EXPECT_FALSE(r);
  EXPECT_EQ(ler("gagenda.json"), antes);
  ambiente.tirar("TAVIK_TESTE_FALHA");
  // The same change goes through once sealing works, so the failed attempt left nothing behind
  // that blocks later writes.
  EXPECT_TRUE(gaMudar(pasta, [](gaConfig& x) {
    x.profs["p2"].token = "1//segundo";
    return true;
  }));
  EXPECT_EQ(gaLer(pasta).profs["p2"].token, "1//segundo");
}

TEST_F(GagendaArquivo, SeloQueNaoAbreVoltaIntacto) {
  // sealed under another user's key: it does not open here
  ambiente.definir("XDG_CONFIG_HOME", pasta + "/outro-usuario");
  // The seal depends on XDG_CONFIG_HOME, so a token sealed under one folder cannot be opened after
  // the switch back to the other.
  auto alheio = guardarSegredo("1//de-outro-usuario");
  ASSERT_TRUE(alheio);
  ambiente.definir("XDG_CONFIG_HOME", pasta + "/config");
  // Mixes entries to keep with entries to drop: p1 and p2 have seals that do not open but stay, p3
  // is null and falls; of the restos only r1 names a calendar.
  json f = {{"profs",
             {{"p1", {{"tokenCif", *alheio}, {"cal", "c1"}}},
              {"p2", {{"tokenCif", "dpapi:isto-nao-e-base64"}}},
              {"p3", nullptr}}},
            {"restos", json::array({{{"cal", ""}}, nullptr, {{"cal", "r1"}, {"tokenCif", "lixo"}}})}};
  escrever("gagenda.json", f.dump());
  gaConfig l = gaLer(pasta);
  EXPECT_EQ(l.profs.size(), 2u) << "uma ligação nula cai";
  // A seal that does not open reads as an empty token, yet the entry survives with its other
  // fields.
  EXPECT_EQ(l.profs["p1"].token, "");
  ASSERT_EQ(l.restos.size(), 1u) << "restos sem calendário caem";
  ASSERT_TRUE(gaMudar(pasta, [](gaConfig& x) {
    x.profs["p1"].erro = "religar";
    return true;
  }));
  json depois = json::parse(ler("gagenda.json"));
  // The sealed text is written back unchanged after an unrelated edit. Without this, one save made
  // while the key is unavailable would lose the token for good.
  EXPECT_EQ(depois["profs"]["p1"]["tokenCif"], *alheio);
  EXPECT_EQ(depois["profs"]["p2"]["tokenCif"], "dpapi:isto-nao-e-base64");
  EXPECT_EQ(depois["restos"][0]["tokenCif"], "lixo");
  EXPECT_EQ(depois["profs"]["p1"]["erro"], "religar");
}

TEST_F(GagendaArquivo, ArquivoIlegivelFicaDeLadoAntesDeSerReescrito) {
  // JSON cut off in the middle of a string, as an interrupted write could leave it.
  const std::string estragado = "{\"profs\": {\"p1\": {\"tokenCif\": \"dpapi:";
  escrever("gagenda.json", estragado);
  EXPECT_TRUE(gaLer(pasta).profs.empty());
  // A callback that returns false asks for no write, and that counts as success; the damaged file
  // is not even moved.
  EXPECT_TRUE(gaMudar(pasta, [](gaConfig&) { return false; }));
  EXPECT_EQ(ler("gagenda.json"), estragado) << "nada escrito, nada mexido";
  ASSERT_TRUE(gaMudar(pasta, [](gaConfig& x) {
    x.desligarPend["p9"] = false;
    return true;
  }));
  // Exactly one copy must exist, made by the call that wrote; the earlier read and the call
  // without a write leave none.
  int deLado = 0;
  for (auto& e : std::filesystem::directory_iterator(pasta))
    if (e.path().filename().string().starts_with("gagenda.json.estragado-")) {
      ++deLado;
      EXPECT_EQ(apoio::lerTudo(textoDoCaminho(e.path())), estragado);
    }
  EXPECT_EQ(deLado, 1);
  // A false value in desligarPend is kept, unlike false fields of a profs entry, because here the
  // presence of the key carries meaning.
  EXPECT_EQ(json::parse(ler("gagenda.json"))["desligarPend"], (json{{"p9", false}}));
}

TEST_F(GagendaArquivo, ApagarOAcessoTiraOArquivo) {
  gaConfig c;
  c.profs["p1"].token = "1//x";
  ASSERT_TRUE(gaGravar(pasta, c));
  gaApagarAcesso(pasta);
  EXPECT_FALSE(existe("gagenda.json"));
  gaApagarAcesso(pasta);  // nothing there: nothing to do, nothing logged
  // An empty folder name is accepted too and leaves no line in the log.
  gaApagarAcesso("");
  EXPECT_EQ(ler("tavik.log").find("google agenda:"), std::string::npos);
}

}  // namespace
