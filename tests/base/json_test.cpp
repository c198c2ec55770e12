/*
 * Checks the JSON helpers from both ends: text going out in an answer or a file, and text coming
 * in from a file or a parsed object. The file tests each work in a folder from pastaTemporaria,
 * put starting content there with escrever and compare what the helper leaves on disk. Expected
 * texts are compared whole, so a change in escaping, indentation or key order fails here. The
 * reading tests start from non-default values, because the main rule under test is that a refused
 * input leaves its target untouched.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.hpp"
#include "base/resposta.hpp"
#include "tests/apoio/processo.hpp"

namespace {
// The text defaults are non-empty and n is not zero, so a member left alone can be told from one
// that was cleared.
struct Registro {
  std::string a = "padrão";
  std::string b = "fica";
  int n = 7;
};
// Members are read independently, so one of the wrong type does not stop the rest: {"a": "x", "b":
// 5, "n": "9"} sets a to "x" while b stays "fica" and n stays 7.
void preencher(const json& j, Registro& r) {
  membroTolerante(j, "a", r.a);
  membroTolerante(j, "b", r.b);
  membroTolerante(j, "n", r.n);
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the caller goes on to read it.
void escrever(const std::string& c, const std::string& texto) { std::ofstream(c) << texto; }
}  // namespace

TEST(JsonResp, EscapaEFechaComNovaLinha) {
  Resposta r;
  jsonResp(r, 201, json{{"t", "<b>&\u2028x\u2029"}});
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body, "{\"t\":\"\\u003cb\\u003e\\u0026\\u2028x\\u2029\"}\n");
}

TEST(JsonResp, UTF8InvalidoEhTrocadoSemExcecao) {
  Resposta r;
  // The byte 0xff can never occur in valid UTF-8. The "b" is added separately because "\xffb"
  // would be taken as one longer hex escape; the expected text below splits its literal for the
  // same reason.
  jsonResp(r, 200, json{{"t", std::string("a\xff") + "b"}});
  EXPECT_EQ(r.body, "{\"t\":\"a\xEF\xBF\xBD" "b\"}\n");
}

TEST(LerJSON, DeixaORegistroQuandoOArquivoNaoServe) {
  auto pasta = apoio::pastaTemporaria("json");
  struct {
    const char* nome;
    const char* texto;  // nullptr: no file
    // An empty {} in a row means Registro's own defaults, that is, a file from which nothing was
    // taken.
    Registro esperado;
  } casos[] = {
      {"falta", nullptr, {}},
      {"quebrado", "{", {}},
      {"lista", "[1,2]", {}},
      {"tipo errado num campo", R"({"a": "x", "b": 5, "n": "9"})", {"x", "fica", 7}},
      {"chaves desconhecidas", R"({"z": 1, "n": 3})", {"padrão", "fica", 3}},
  };
  for (auto& c : casos) {
    std::string arq = pasta + "/" + c.nome + ".json";
    if (c.texto) escrever(arq, c.texto);
    Registro r;
    lerJSON(arq, r);
    EXPECT_EQ(r.a, c.esperado.a) << c.nome;
    EXPECT_EQ(r.b, c.esperado.b) << c.nome;
    EXPECT_EQ(r.n, c.esperado.n) << c.nome;
  }
  Registro r;
  auto e = lerJSONErro(pasta + "/falta.json", r);
  // Stops the test if there is a value, since the error below has meaning only without one. The
  // loop never wrote "falta.json", so the kind must be naoExiste.
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().tipo, TipoErro::naoExiste);
}

TEST(Membro, UmTipoErradoEhErroEDeixaODestino) {
  // The numbers sit at the edges of the targets: 4294967296 is 2 to the 32nd, which fits int64_t
  // but not int; 300 is above the 255 of uint8_t; 1.5 has no whole value.
  const json j = json::parse(R"({"t":"x","f":true,"n":-3,"g":4294967296,"u":300,"d":1.5,"l":["a","b"],
                                 "lm":["a",1],"z":null,"o":{}})");
  std::string t = "antes";
  bool f = false;
  int n = 9;
  int64_t g = 0;
  uint8_t u = 7;
  double d = 0;
  std::vector<std::string> l, lm = {"fica"};
  EXPECT_TRUE(membro(j, "t", t) && membro(j, "f", f) && membro(j, "n", n) && membro(j, "g", g) &&
              membro(j, "d", d) && membro(j, "l", l));
  EXPECT_EQ(t, "x");
  EXPECT_TRUE(f);
  EXPECT_EQ(n, -3);
  EXPECT_EQ(g, int64_t(1) << 32);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(l, (std::vector<std::string>{"a", "b"}));
  // absent and null leave the value as it was
  EXPECT_TRUE(membro(j, "falta", t) && membro(j, "z", t));
  EXPECT_EQ(t, "x");
  // another type, a number out of range, a list with a non-text: false, nothing written
  EXPECT_FALSE(membro(j, "n", t));
  EXPECT_FALSE(membro(j, "t", f));
  EXPECT_FALSE(membro(j, "d", n));
  // A plain cast would turn 2 to the 32nd into 0 here, 300 into 44 and -3 into 253 in the two
  // checks that follow, so the range has to be tested before the value is stored.
  EXPECT_FALSE(membro(j, "g", n));
  EXPECT_FALSE(membro(j, "u", u));
  EXPECT_FALSE(membro(j, "n", u));
  // The first element is a valid text and the second is not, so lm keeps "fica" only if the list
  // is accepted as a whole before it is assigned.
  EXPECT_FALSE(membro(j, "lm", lm));
  EXPECT_FALSE(membro(j, "o", t));
  EXPECT_EQ(t, "x");
  EXPECT_FALSE(f == false);
  EXPECT_EQ(n, -3);
  EXPECT_EQ(u, 7);
  EXPECT_EQ(lm, (std::vector<std::string>{"fica"}));
}

TEST(Membro, SemCaixaAchaONomeEmQualquerCaixa) {
  // "Nome" comes before "nome" both in the text and in sorted order, so a search that stopped at
  // the first match ignoring case would return "a".
  const json j = json::parse(R"({"Nome":"a","nome":"b","SEMANA":5})");
  std::string nome, semana;
  int64_t s = 0;
  EXPECT_TRUE(membroSemCaixa(j, "nome", nome));
  EXPECT_EQ(nome, "b");  // the exact name wins
  EXPECT_TRUE(membroSemCaixa(j, "semana", s));
  EXPECT_EQ(s, 5);
  // The key is found as "SEMANA", but its number does not fit a string: a mismatch is false,
  // whereas an absent key is true.
  EXPECT_FALSE(membroSemCaixa(j, "Semana", semana));
  EXPECT_TRUE(membro(j, "semana", s));  // the exact reader does not see "SEMANA"
}

TEST(GravarJSON, IndentaEscapaECriaAPasta) {
  auto pasta = apoio::pastaTemporaria("json");
  std::string arq = pasta + "/a/b/c.json";
  // Neither "a" nor "a/b" exists yet. The ordered type keeps "z" before "a" as inserted; plain
  // json would sort them.
  ASSERT_TRUE(gravarJSON(arq, ojson{{"z", "<b>"}, {"a", 1}}));
  EXPECT_EQ(apoio::lerTudo(arq), "{\n  \"z\": \"\\u003cb\\u003e\",\n  \"a\": 1\n}");
  // The created folder is open to its owner alone (0700); the mask leaves out bits other than the
  // permissions.
  EXPECT_EQ(std::filesystem::status(pasta + "/a/b").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST(GravarJSON, PastaImpossivelDeixaOArquivoComoEstava) {
  auto pasta = apoio::pastaTemporaria("json");
  escrever(pasta + "/arquivo", "x");
  // "arquivo" is a plain file, so no folder can be made beneath it and the write must fail.
  EXPECT_FALSE(gravarJSON(pasta + "/arquivo/dentro/c.json", json{{"a", 1}}));
  EXPECT_EQ(apoio::lerTudo(pasta + "/arquivo"), "x");
}

TEST(CrescerLista, CriaAcrescentaEGuardaAParte) {
  auto pasta = apoio::pastaTemporaria("lista");
  std::string arq = pasta + "/sinc-conflitos.json";
  auto juntar = [](json lista) {
    lista.push_back(3);
    return lista;
  };
  ASSERT_TRUE(crescerLista(arq, json::array({3}), juntar));
  EXPECT_EQ(*jsonDecodificar(apoio::lerTudo(arq)), json::array({3}));
  ASSERT_TRUE(crescerLista(arq, json::array({3}), juntar));
  EXPECT_EQ(*jsonDecodificar(apoio::lerTudo(arq)), json::array({3, 3}));

  escrever(arq, "[1,");
  // The existing list cannot be parsed, so juntar has nothing to extend: the second argument, [9],
  // goes to a separate file as it is.
  ASSERT_TRUE(crescerLista(arq, json::array({9}), juntar));
  EXPECT_EQ(apoio::lerTudo(arq), "[1,");  // the damaged file is left as it was
  int aParte = 0;
  for (auto& e : std::filesystem::directory_iterator(pasta)) {
    std::string n = e.path().filename().string();
    // The middle of the name is not fixed by the test, so the file is found by its beginning and
    // ending.
    if (n.starts_with("sinc-conflitos-a-parte-") && n.ends_with(".json")) {
      ++aParte;
      EXPECT_EQ(*jsonDecodificar(apoio::lerTudo(e.path().string())), json::array({9}));
    }
  }
  // Exactly one, which also shows that the two good calls before put nothing aside.
  EXPECT_EQ(aParte, 1);
}

TEST(GuardarAParte, SemTerminacaoJsonAcrescentaAoNome) {
  auto pasta = apoio::pastaTemporaria("lista");
  ASSERT_TRUE(guardarAParte(pasta + "/lista", json::array({1}), Erro("x")));
  bool achou = false;
  for (auto& e : std::filesystem::directory_iterator(pasta))
    achou |= e.path().filename().string().starts_with("lista-a-parte-");
  EXPECT_TRUE(achou);
}
