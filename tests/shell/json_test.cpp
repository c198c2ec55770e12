/*
 * Checks the JSON helpers on both sides: bodies sent in responses, and files read, written and
 * grown on disk. Reads go into a small record whose defaults reveal which fields a bad file left
 * alone. Writes are compared with the exact text or the parsed value. A list that cannot be read
 * back is kept, and the new entries go to a separate file beside it. The file tests each work in
 * their own temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/json.hpp"
#include "shell/resposta.hpp"
#include "tests/apoio/processo.hpp"

namespace {
struct Registro {
  std::string a = "padrão";
  std::string b = "fica";
  int n = 7;
};
// Not called directly here: the readers are handed just a path and a record, and this ties each
// key to its field.
void preencher(const json& j, Registro& r) {
  campo(j, "a", r.a);
  campo(j, "b", r.b);
  campo(j, "n", r.n);
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// read.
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
  // The byte 0xFF never occurs in UTF-8 and comes out as U+FFFD, the bytes EF BF BD. The "b" is a
  // separate literal because "\xffb" would be read as one longer hex escape.
  jsonResp(r, 200, json{{"t", std::string("a\xff") + "b"}});
  EXPECT_EQ(r.body, "{\"t\":\"a\xEF\xBF\xBD" "b\"}\n");
}

TEST(LerJSON, DeixaORegistroQuandoOArquivoNaoServe) {
  auto pasta = apoio::pastaTemporaria("json");
  // Fields are judged one by one: in the wrong-type row "a" becomes "x", while "b" and "n" keep
  // "fica" and 7.
  struct {
    const char* nome;
    const char* texto;  // nullptr: no file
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
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().tipo, TipoErro::naoExiste);
}

TEST(GravarJSON, IndentaEscapaECriaAPasta) {
  auto pasta = apoio::pastaTemporaria("json");
  std::string arq = pasta + "/a/b/c.json";
  // An ojson keeps insertion order, so "z" stays ahead of "a"; a plain json would sort them.
  // Unlike a response body, the file has no closing newline.
  ASSERT_TRUE(gravarJSON(arq, ojson{{"z", "<b>"}, {"a", 1}}));
  EXPECT_EQ(apoio::lerTudo(arq), "{\n  \"z\": \"\\u003cb\\u003e\",\n  \"a\": 1\n}");
  EXPECT_EQ(std::filesystem::status(pasta + "/a/b").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST(GravarJSON, PastaImpossivelDeixaOArquivoComoEstava) {
  auto pasta = apoio::pastaTemporaria("json");
  escrever(pasta + "/arquivo", "x");
  // A regular file stands where a folder is needed, so creating the path fails even for root.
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
  // With no file yet, the given list is written as it is and juntar is not applied. The second
  // call applies juntar to the stored [3], giving [3,3].
  ASSERT_TRUE(crescerLista(arq, json::array({3}), juntar));
  EXPECT_EQ(*jsonDecodificar(apoio::lerTudo(arq)), json::array({3}));
  ASSERT_TRUE(crescerLista(arq, json::array({3}), juntar));
  EXPECT_EQ(*jsonDecodificar(apoio::lerTudo(arq)), json::array({3, 3}));

  escrever(arq, "[1,");
  // Still a success, because the new entry is saved: [9] goes unmodified to the separate file.
  ASSERT_TRUE(crescerLista(arq, json::array({9}), juntar));
  EXPECT_EQ(apoio::lerTudo(arq), "[1,");  // the damaged file is left as it was
  int aParte = 0;
  for (auto& e : std::filesystem::directory_iterator(pasta)) {
    std::string n = e.path().filename().string();
    if (n.starts_with("sinc-conflitos-a-parte-") && n.ends_with(".json")) {
      ++aParte;
      EXPECT_EQ(*jsonDecodificar(apoio::lerTudo(e.path())), json::array({9}));
    }
  }
  EXPECT_EQ(aParte, 1);
}

TEST(GuardarAParte, SemTerminacaoJsonAcrescentaAoNome) {
  auto pasta = apoio::pastaTemporaria("lista");
  // There is no ".json" ending to insert the marker before, so it follows the whole name.
  ASSERT_TRUE(guardarAParte(pasta + "/lista", json::array({1}), Erro("x")));
  bool achou = false;
  for (auto& e : std::filesystem::directory_iterator(pasta))
    achou |= e.path().filename().string().starts_with("lista-a-parte-");
  EXPECT_TRUE(achou);
}
