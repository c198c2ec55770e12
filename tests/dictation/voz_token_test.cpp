// The speech model's tokenizer on a small vocabulary of ours: the pre-tokenizer, the merges, the
// byte mapping, decoding past the special tokens, and round trips of random UTF-8.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "base/json.hpp"
#include "base/texto.hpp"
#include "dictation/voz_token.hpp"
#include "tests/apoio/processo.hpp"

namespace {
// Byte b as the code point that stands for it in token texts.
std::string simbolo(int b) {
  bool proprio = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
  int outros = 0;
  for (int c = 0; c < b; ++c) outros += !((c >= 33 && c <= 126) || (c >= 161 && c <= 172) || (c >= 174 && c <= 255));
  std::string s;
  utf8Acrescentar(uint32_t(proprio ? b : 256 + outros), s);
  return s;
}

const json mergesNovos = json::array({json::array({"d", "e"}), json::array({"n", "t"}), json::array({"de", "nt"}),
                                      json::array({"dent", "e"}), json::array({"Ġ", "3"}), json::array({"Ġ3", "6"}),
                                      json::array({"p", "u"}), json::array({"l", "p"}), json::array({"pu", "lp"}),
                                      json::array({"i", "t"}), json::array({"pulp", "it"}), json::array({"pulpit", "e"}),
                                      json::array({"Ġ", "pulpite"}), json::array({"a", "a"}), json::array({"b", "c"}),
                                      json::array({"a", "b"}), json::array({"Ã", "§"})});

// The 256 byte symbols (ids 0 to 255), what the merges make, and the specials from 1000 up.
std::string tokenizador(const json& merges, bool semByte1 = false) {
  json vocab = json::object();
  for (int b = 0; b < 256; ++b)
    if (!(semByte1 && b == 1)) vocab[simbolo(b)] = b;
  int id = 256;
  for (const auto& m : mergesNovos) vocab[m[0].get<std::string>() + m[1].get<std::string>()] = id++;
  json adicionados = json::array();
  int e = 1000;
  for (const char* s : {"<|endoftext|>", "<|startoftranscript|>", "<|pt|>", "<|transcribe|>", "<|0.00|>"})
    adicionados.push_back({{"id", e++}, {"content", s}, {"special", true}});
  json j = {{"version", "1.0"},
            {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}},
            {"added_tokens", adicionados}};
  std::string arq = apoio::pastaTemporaria("tokenizador") + "/tokenizer.json";
  std::ofstream(arq) << j.dump();
  return arq;
}

json mergesAntigos() {
  json a = json::array();
  for (const auto& m : mergesNovos) a.push_back(m[0].get<std::string>() + " " + m[1].get<std::string>());
  return a;
}

struct Token : testing::Test {
  VozTokenizador t;
  void SetUp() override {
    auto r = vozLerTokenizador(tokenizador(mergesNovos));
    ASSERT_TRUE(r) << r.error().msg;
    t = std::move(*r);
  }
  std::vector<int> ids(std::initializer_list<const char*> simbolos) {
    std::vector<int> v;
    for (auto s : simbolos) v.push_back(t.id(s));
    return v;
  }
};
}  // namespace

TEST(VozPedacos, CasosDaDivisao) {
  struct Caso {
    std::string texto;
    std::vector<std::string> pedacos;
  } casos[] = {
      {"", {}},
      {"dente 36, pulpite", {"dente", " 36", ",", " pulpite"}},
      {"a  b", {"a", " ", " b"}},
      {"a\n\nb", {"a", "\n", "\n", "b"}},
      {"a   ", {"a", "   "}},
      {"it's", {"it", "'s"}},
      {"'S", {"'", "S"}},
      {"we'll they're I'm", {"we", "'ll", " they", "'re", " I", "'m"}},
      {"ção), 12ª", {"ção", "),", " 12", "ª"}},
      {"a\t b", {"a", "\t", " b"}},
      {"x \xff y", {"x", " \xff", " y"}},
  };
  for (const auto& c : casos) EXPECT_EQ(vozPedacos(c.texto), c.pedacos) << c.texto;
}

TEST_F(Token, Codificar) {
  struct Caso {
    std::string texto;
    std::vector<int> ids;
  } casos[] = {
      {"", {}},
      {"dente 36, pulpite", ids({"dente", "Ġ36", ",", "Ġpulpite"})},
      {"aaa", ids({"aa", "a"})},   // the leftmost of overlapping occurrences
      {"abc", ids({"a", "bc"})},   // the lowest rank first
      {"<|pt|>", ids({"<", "|", "p", "t", "|", ">"})},  // no special token from the text
      {"x", ids({"x"})},
  };
  for (const auto& c : casos) EXPECT_EQ(t.codificar(c.texto), c.ids) << c.texto;
  // "ç" is one merged token; its two bytes stand as "Ã" and "§"
  EXPECT_EQ(t.codificar("ç"), ids({"Ã§"}));
  EXPECT_EQ(t.id("<|endoftext|>"), 1000);
  EXPECT_EQ(t.id("<|nada|>"), -1);

  // a symbol the vocabulary lacks is dropped
  auto sem = vozLerTokenizador(tokenizador(mergesNovos, true));
  ASSERT_TRUE(sem);
  EXPECT_TRUE(sem->codificar("\x01").empty());
  EXPECT_EQ(sem->codificar("a\x01" "b"), (std::vector<int>{t.id("a"), t.id("b")}));
}

TEST_F(Token, Decodificar) {
  EXPECT_EQ(t.decodificar({}), "");
  // special and time-stamp tokens never reach the text
  std::vector<int> v = {1001, 1002, 1003, 1004};
  for (int i : t.codificar(" dente 36")) v.push_back(i);
  v.push_back(1000);
  EXPECT_EQ(t.decodificar(v), " dente 36");
  // "ção" with its bytes spread over several tokens comes back whole
  std::vector<int> cao;
  for (unsigned char b : std::string("ção")) cao.push_back(b);
  EXPECT_EQ(t.decodificar(cao), "ção");
  // a lone continuation byte, and a run of invalid bytes, each become one U+FFFD
  EXPECT_EQ(t.decodificar(std::vector<int>{'a', 0xA7, 'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(t.decodificar(std::vector<int>{'a', 0xA7, 0xA7, 0xFF, 'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(t.decodificar(std::vector<int>{-1, 99999, 'o', 'k'}), "ok");
}

TEST_F(Token, IdaEVoltaDeTextosAleatorios) {
  std::mt19937 gen(2026);
  std::uniform_int_distribution<int> tamanho(0, 24), faixa(0, 5);
  const std::pair<uint32_t, uint32_t> faixas[] = {
      {0x20, 0x7E}, {0x09, 0x0D}, {0xA0, 0x17F}, {0x300, 0x36F}, {0x4E00, 0x4E80}, {0x1F600, 0x1F64F}};
  for (int n = 0; n < 10000; ++n) {
    std::string s;
    for (int k = tamanho(gen); k > 0; --k) {
      auto [a, b] = faixas[faixa(gen)];
      utf8Acrescentar(std::uniform_int_distribution<uint32_t>(a, b)(gen), s);
    }
    ASSERT_EQ(t.decodificar(t.codificar(s)), s);
  }
}

TEST(TokenArquivo, FormasDasRegras) {
  auto novo = vozLerTokenizador(tokenizador(mergesNovos));
  auto antigo = vozLerTokenizador(tokenizador(mergesAntigos()));
  ASSERT_TRUE(novo);
  ASSERT_TRUE(antigo);
  EXPECT_EQ(novo->ranks, antigo->ranks);
  EXPECT_EQ((novo->ranks.at({"de", "nt"})), 2);

  // elements of other forms are skipped but keep their place; a repeated pair keeps its first
  json estranhas = json::array({"a b", "semespaco", json::array({"c", "d", "e"}), 5, json::array({"c", "d"}),
                                "a b", "x y z"});
  auto e = vozLerTokenizador(tokenizador(estranhas));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ranks.size(), 3u);
  EXPECT_EQ((e->ranks.at({"a", "b"})), 0);
  EXPECT_EQ((e->ranks.at({"c", "d"})), 4);
  EXPECT_EQ((e->ranks.at({"x", "y z"})), 6);
  EXPECT_EQ(e->porId.size(), 1005u);
  EXPECT_EQ(e->porId[1002], "<|pt|>");

  std::string pasta = apoio::pastaTemporaria("tokenizador");
  struct Caso {
    std::string conteudo;
  } ruins[] = {{R"({"model":{"type":"WordPiece","vocab":{"a":0}}})"}, {R"({"model":{"type":"BPE","vocab":{}}})"},
               {R"({"model":{"type":"BPE"}})"}, {R"([1,2])"}};
  for (const auto& c : ruins) {
    std::ofstream(pasta + "/t.json") << c.conteudo;
    auto r = vozLerTokenizador(pasta + "/t.json");
    ASSERT_FALSE(r) << c.conteudo;
    EXPECT_EQ(r.error().msg, "vocabulário do ditado em formato desconhecido") << c.conteudo;
  }
  std::ofstream(pasta + "/t.json") << "{";
  EXPECT_FALSE(vozLerTokenizador(pasta + "/t.json"));
  EXPECT_FALSE(vozLerTokenizador(pasta + "/nao-existe.json"));
}
