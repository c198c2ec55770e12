// Reading the queue file: missing, good, shapeless and unreadable.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "plataforma/ganchos_plataforma.hpp"
#include "tests/apoio/pasta_execucao.hpp"
#include "tests/data/apoio_dados.hpp"
#include "whatsapp/whatsapp_fila.hpp"

using nlohmann::json;

namespace {
struct FilaArquivo : apoio::PastaDeDados {
  // Picks up both the queue file and the copies set aside, which share this prefix. Directory
  // order is unspecified, so the callers compare lists of one name only.
  std::vector<std::string> deixados() {
    std::vector<std::string> r;
    for (const auto& e : std::filesystem::directory_iterator(pasta))
      if (e.path().filename().string().starts_with("whatsapp-fila")) r.push_back(e.path().filename().string());
    return r;
  }
};

TEST_F(FilaArquivo, SemArquivoEFilaVazia) {
  auto [f, err] = wfLerErr(pastaDaContaMarcador);
  EXPECT_FALSE(err);
  EXPECT_FALSE(f.on);
  EXPECT_TRUE(f.itens.empty());
  // An empty queue still writes "enviados" as {}, while "encRec" is left out when it is not set.
  EXPECT_EQ(wfFilaJSON(f), json::parse(R"({"on": false, "itens": [], "enviados": {}})"));
  EXPECT_EQ(apoio::nativo(arqFilaWA(pastaDaContaMarcador)), apoio::nativo(caminho("whatsapp-fila.json")));
  EXPECT_EQ(apoio::nativo(arqFilaWA("/outra")), apoio::nativo("/outra/whatsapp-fila.json"));
}

TEST_F(FilaArquivo, LeOQueFoiGuardado) {
  // The two "enviados" entries carry different members, "modo" in one and "erro" with "tentativas"
  // in the other. The round trip below must not add the absent ones with empty values.
  json j = {{"on", true},
            {"itens", {{{"chave", "conf|a1|2026-03-10|14:00"}, {"tipo", "confirmacao"}, {"quando", "2026-03-09T18:00"},
                        {"ate", ""}, {"para", "5511987654321"}, {"modelo", "tavik_confirmacao"},
                        {"params", {"Ana", "Dra. Lia", "amanhã, 14:00"}}, {"payload", {"tavik:conf:a1"}},
                        {"appt", "a1"}, {"data", "2026-03-10"}, {"hora", "14:00"}}}},
            {"enviados", {{"x", {{"em", "2026-03-09T18:00"}, {"modo", "enviando"}}},
                          {"y", {{"em", "2026-03-09T18:10"}, {"erro", "sem rede"}, {"tentativas", 2}}}}},
            {"encRec", {{"on", true}, {"de", "Dra. Lia"}}}};
  escrever("whatsapp-fila.json", j.dump(2));
  auto [f, err] = wfLerErr(pasta);
  ASSERT_FALSE(err);
  ASSERT_EQ(f.itens.size(), 1u);
  EXPECT_EQ(f.itens[0].Payload, std::vector<std::string>{"tavik:conf:a1"});
  EXPECT_EQ(f.enviados["y"].Tentativas, 2);
  ASSERT_TRUE(f.encRec);
  EXPECT_EQ(f.encRec->de, "Dra. Lia");
  EXPECT_EQ(wfFilaJSON(f), j);
  // without "enviados" and "encRec"
  escrever("whatsapp-fila.json", R"({"on": true, "itens": []})");
  auto [g, err2] = wfLerErr(pasta);
  ASSERT_FALSE(err2);
  EXPECT_EQ(wfFilaJSON(g), json::parse(R"({"on": true, "itens": [], "enviados": {}})"));
  // A file that only lacks optional members is not unreadable: nothing was set aside.
  EXPECT_EQ(deixados(), std::vector<std::string>{"whatsapp-fila.json"});
}

TEST_F(FilaArquivo, IlegivelFicaGuardadoAParte) {
  // Truncated JSON, then wrong types at three depths, then a top level that is not an object. One
  // wrong type deep inside condemns the whole file, since half a queue could lose or repeat
  // messages.
  const char* casos[] = {"{\"on\": tru", R"({"on": "sim"})", R"({"itens": [{"params": "x"}]})",
                         R"({"enviados": {"k": {"tentativas": "3"}}})", "[]"};
  for (const char* c : casos) {
    // Starts each case from an empty folder, because the copy set aside by the previous case would
    // spoil the count of one.
    std::filesystem::remove_all(pasta);
    std::filesystem::create_directories(pasta);
    escrever("whatsapp-fila.json", c);
    auto [f, err] = wfLerErr(pasta);
    // Bad contents are not a read error: the caller gets an empty queue and can go on, and the
    // text survives unchanged under the dated name.
    EXPECT_FALSE(err) << c;
    EXPECT_TRUE(f.itens.empty());
    auto d = deixados();
    ASSERT_EQ(d.size(), 1u) << c;
    EXPECT_TRUE(std::regex_match(d[0], std::regex(R"(whatsapp-fila-ilegivel-\d{4}-\d\d-\d\d-\d{6}\.json)"))) << d[0];
    EXPECT_EQ(ler(d[0]), c);
  }
}

TEST_F(FilaArquivo, LigadaSoComItens) {
  struct Caso {
    const char* conteudo;  // null: no file
    bool ligada;
  } casos[] = {
      {nullptr, false},
      {R"({"on": true, "itens": []})", false},
      {R"({"on": false, "itens": [{"chave": "a"}]})", false},
      {R"({"on": true, "itens": [{"chave": "a"}]})", true},
      {R"({"on": true, "itens": "a"})", false},
  };
  for (const auto& k : casos) {
    std::filesystem::remove(caminho("whatsapp-fila.json"));
    // The file must both be switched on and hold an item. The last case has "itens" as text, which
    // counts as off and not as an item.
    if (k.conteudo) escrever("whatsapp-fila.json", k.conteudo);
    EXPECT_EQ(wfLigada(pastaDaContaMarcador), k.ligada) << (k.conteudo ? k.conteudo : "sem arquivo");
  }
  std::filesystem::create_directories(caminho("whatsapp-fila.json"));
  EXPECT_FALSE(wfLigada(pasta));
}

TEST_F(FilaArquivo, ErroDeLeituraNaoApagaNada) {
  // A directory in the file's place exists but cannot be read as a file, even by root, which
  // removing permissions would not ensure. Unlike bad contents, this must return an error and move
  // nothing.
  std::filesystem::create_directories(caminho("whatsapp-fila.json"));
  auto [f, err] = wfLerErr(pasta);
  ASSERT_TRUE(err);
  EXPECT_FALSE(err->texto().empty());
  EXPECT_TRUE(std::filesystem::is_directory(caminho("whatsapp-fila.json")));
}
}  // namespace
