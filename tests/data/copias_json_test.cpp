// The backup file checker against Python's json module, the independent oracle, over a table of
// documents and every prefix and one-byte change of a real-looking backup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/copias_json.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"

namespace {
using namespace std::string_literals;

// One document to judge. No expected verdict is stored, since the verdict comes from Python when
// the test runs; the flag marks the one kind of document where the two parsers are meant to
// disagree.
struct Caso {
  std::string nome;
  std::string doc;
  // refused by our nesting limit although Python's parser takes it
  bool alemDoLimite = false;
};

// Gives n openers followed by n closers, so n is the exact nesting depth: n = 2 with brackets
// gives [[]].
std::string aninhado(int n, char abre, char fecha) {
  return std::string(size_t(n), abre) + std::string(size_t(n), fecha);
}

// The same depth count for objects, which need a name and an innermost value to be valid: n = 2
// gives {"a":{"a":0}}.
std::string objetosAninhados(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "{\"a\":";
  s += "0";
  s += std::string(size_t(n), '}');
  return s;
}

// Documents holding a zero byte need the s suffix. As a plain literal, the text would end at the
// zero, and the "zero no fim" case would turn into the valid [1]. Depths 10000 and 10001 sit on
// both sides of the nesting limit, so a change of that limit must change these rows too.
std::vector<Caso> tabela() {
  return {
      {"objeto vazio com brancos", " \t\n\r{}\r\n"},
      {"lista vazia com brancos", "  [ ]  "},
      {"zero sozinho", "0"},
      {"menos zero", "-0"},
      {"fração negativa com expoente negativo", "-1.5e-3"},
      {"E maiúsculo", "1E5"},
      {"expoente com mais", "2e+10"},
      {"número enorme", "123456789012345678901234567890123456789e999"},
      {"texto vazio", "\"\""},
      {"escapes", "[\"\\/\\b\\f\\n\\r\\t\\\"\\\\\", \"\\u00e9\\uABCD\\ud800\"]"},
      {"bytes que não são UTF-8", "\"\xff\xfe\x80\""},
      {"UTF-8 de verdade", "{\"nome\":\"Zé Ninguém\"}"},
      {"literais", "[true,false,null]"},
      {"membro de nome vazio", "{\"\":0}"},
      {"documento de cópia", "{\"formato\":\"tavik-backup\",\"versao\":1,\"dados\":{\"patients\":{}}}"},
      {"10000 listas", aninhado(10000, '[', ']')},
      {"10000 objetos", objetosAninhados(10000)},
      {"10001 listas", aninhado(10001, '[', ']'), true},
      {"10001 objetos", objetosAninhados(10001), true},
      {"100000 listas abertas", std::string(100000, '[')},

      {"vazio", ""},
      {"só brancos", " \n\t\r "},
      {"vírgula antes do colchete", "[1,]"},
      {"vírgula antes da chave", "{\"a\":1,}"},
      {"nome sem dois-pontos", "{\"a\" 1}"},
      {"dois-pontos dobrados", "{\"a\"::1}"},
      {"true cortado", "tru"},
      {"True", "True"},
      {"NaN", "NaN"},
      {"NaN numa lista", "[NaN]"},
      {"Infinity", "Infinity"},
      {"-Infinity", "[-Infinity]"},
      {"quebra de linha crua no texto", "\"a\nb\""},
      {"tab cru no texto", "\"a\tb\""},
      {"barra e x", "\"\\x41\""},
      {"u com G", "\"\\u12G4\""},
      {"u curto", "\"\\u12\""},
      {"barra no fim", "\"\\\""},
      {"menos sozinho", "-"},
      {"número terminando em ponto", "1."},
      {"número terminando em e", "1e"},
      {"número terminando no sinal", "1e+"},
      {"zero seguido de dígito", "01"},
      {"ponto no começo", ".5"},
      {"mais no começo", "+1"},
      {"hexadecimal", "0x10"},
      {"dois objetos", "{}{}"},
      {"lixo depois", "{} x"},
      {"colchete a mais", "[1]]"},
      {"zero no fim", "[1]\0"s},
      {"texto cortado", "\"abc"},
      {"documento cortado no texto", "{\"formato\":\"tavik-backup\",\"dados\":\"QUJD"},
      {"documento cortado depois de vírgula", "{\"a\":1,"},
      {"falta vírgula", "[1 2]"},
      {"nome que não é texto", "{1:2}"},
      {"aspas simples", "{'a':1}"},
      {"BOM", "\xef\xbb\xbf{}"},
      {"vírgula primeiro", "[,1]"},
      {"vírgulas dobradas", "[1,,2]"},
      {"byte zero", "\0"s},
      {"fecha errado", "[1}"},
      {"fecha objeto errado", "{\"a\":1]"},
      {"menos e espaço", "- 1"},
  };
}

// A real-looking backup whose prefixes and one-byte changes exercise every state of the checker.
const std::string modelo =
    "{\"formato\":\"tavik-backup\",\"versao\":1,\"gerado_em\":\"2025-03-07T10:00:00\",\"dados\":"
    "{\"patients\":{\"p1\":{\"nome\":\"Zé \\u00e9\\\"x\\\"\",\"tel\":\"(11) 99999\",\"n\":-12.50e+3,"
    "\"z\":0,\"ok\":true,\"f\":false,\"x\":null,\"l\":[1, 2 ,[ ],{ }]}}, \"fin\" : { } } }";

std::vector<Caso> derivados() {
  std::vector<Caso> r;
  // The outer object closes only at the model's last byte, so each prefix, from the empty one up,
  // is an incomplete document.
  for (size_t i = 0; i < modelo.size(); ++i)
    r.push_back({"prefixo de " + std::to_string(i), modelo.substr(0, i)});
  // The explicit length 17 takes the 16 written characters plus the literal's terminating zero, so
  // a zero byte is also tried at each position.
  const std::string trocas = std::string(" \"\\,:[]{}0-e.a\n\x01", 17);
  for (size_t i = 0; i < modelo.size(); ++i)
    for (char t : trocas) {
      // Putting the same byte back would only test the unchanged model again.
      if (modelo[i] == t) continue;
      std::string d = modelo;
      d[i] = t;
      // The byte goes into the name as its number because some of them, such as the newline and
      // the zero, can't be read in a failure message.
      r.push_back({"troca em " + std::to_string(i) + " por " + std::to_string(int(t)), d});
    }
  return r;
}

// Python's json.loads on every document in one run; the grammar of JSON has no NaN or Infinity,
// which Python's parser takes by default, so its constant hook refuses them.
std::vector<bool> oraculo(const std::vector<Caso>& casos) {
  std::string pasta = apoio::pastaTemporaria("oraculo-json");
  std::string docs = pasta + "/docs", script = pasta + "/oraculo.py";
  {
    std::ofstream f(docs, std::ios::binary);
    // Each document is preceded by its length and a newline, so {} is stored as 2, a newline and
    // {}. A separator alone would not do, because the documents themselves contain newlines and
    // zero bytes.
    for (auto& c : casos) f << c.doc.size() << '\n' << c.doc;
  }
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python starts. The script raises the recursion limit and runs in a thread with a large
  // stack for the deep documents, and surrogateescape lets bytes that aren't UTF-8 reach the
  // parser.
  std::ofstream(script) << R"(
import json, sys, threading
sys.setrecursionlimit(10**6)
if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)
threading.stack_size(512 * 1024 * 1024)
def recusar(nome):
    raise ValueError(nome)
def rodar():
    dados = open(sys.argv[1], 'rb').read()
    i, saida = 0, []
    while i < len(dados):
        fim = dados.index(b'\n', i)
        n = int(dados[i:fim]); doc = dados[fim + 1:fim + 1 + n]; i = fim + 1 + n
        try:
            json.loads(doc.decode('utf-8', 'surrogateescape'), parse_constant=recusar)
            saida.append('1')
        except ValueError:
            saida.append('0')
    sys.stdout.write(''.join(saida))
t = threading.Thread(target=rodar); t.start(); t.join()
)";
  auto saida = apoio::rodar({apoio::python3(), script, docs});
  std::filesystem::remove_all(pasta);
  EXPECT_EQ(saida.status, 0) << "python3 did not run";
  // An exception that ends the script's thread still leaves exit status 0, so a missing answer
  // shows up here and not in the status.
  EXPECT_EQ(saida.texto.size(), casos.size());
  std::vector<bool> r;
  for (char c : saida.texto) r.push_back(c == '1');
  // The checks above don't stop the test, so this keeps the caller's index in range when the
  // output is short.
  r.resize(casos.size());
  return r;
}

// Feeds the document in pieces of pedaco bytes, the last one shorter if needed: 7 bytes by 3 go as
// 3, 3 and 1. pedaco must be above zero or the loop never advances, so callers wanting one piece
// pass the size plus one, which also works for an empty document.
bool conferir(const std::string& doc, size_t pedaco) {
  auto fonte = [&](const Receptor& receptor) {
    for (size_t i = 0; i < doc.size(); i += pedaco)
      if (!receptor(doc.data() + i, std::min(pedaco, doc.size() - i))) return false;
    return true;
  };
  auto r = conferirJSON(fonte);
  if (!r) {
    // This source never fails by itself, so a refusal can only be about the JSON.
    EXPECT_EQ(r.error().msg, jsonEstragado);
  }
  return r.has_value();
}

TEST(ConferirJSON, ConcordaComOJsonDoPython) {
  auto casos = tabela();
  auto mais = derivados();
  casos.insert(casos.end(), mais.begin(), mais.end());
  auto python = oraculo(casos);
  int aceitos = 0;
  for (size_t i = 0; i < casos.size(); ++i) {
    const auto& c = casos[i];
    bool nosso = conferir(c.doc, c.doc.size() + 1);
    aceitos += nosso;
    if (c.alemDoLimite) {
      EXPECT_TRUE(python[i]) << c.nome;
      EXPECT_FALSE(nosso) << c.nome;
    } else {
      EXPECT_EQ(nosso, python[i]) << c.nome << ": " << c.doc.substr(0, 200);
    }
  }
  EXPECT_GT(aceitos, 30);  // the table is not all refusals
}

TEST(ConferirJSON, PedacosDeQualquerTamanhoDaoOMesmo) {
  // a body arrives in pieces cut anywhere: in a string, an escape, a number, a literal
  auto casos = tabela();
  casos.push_back({"modelo", modelo});
  for (auto& c : casos) {
    // Leaves out the deep-nesting documents, which would be slow to feed byte by byte.
    if (c.doc.size() > 1000) continue;
    bool inteiro = conferir(c.doc, c.doc.size() + 1);
    for (size_t pedaco : {1, 2, 3, 5, 7, 16, 17})
      EXPECT_EQ(conferir(c.doc, pedaco), inteiro) << c.nome << " em pedaços de " << pedaco;
  }
}

TEST(ConferirJSON, CorteDaFonteNaoEJSONEstragado) {
  // a connection cut in the middle of a string: the stream's own error comes back
  std::string doc = "{\"dados\":\"QUJDRE";
  // The text so far is a valid beginning, and the source itself reports failure by returning
  // false. The same kind of cut from a source that returns true is plain bad JSON, as in the
  // table's truncated rows.
  auto r = conferirJSON([&](const Receptor& receptor) {
    receptor(doc.data(), doc.size());
    return false;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, fimInesperado);
}

TEST(ConferirJSON, ParaNoPrimeiroErroSemLerMais) {
  int pedacos = 0;
  auto r = conferirJSON([&](const Receptor& receptor) {
    // The first piece is already wrong at its closing bracket, so the receiver must refuse it at
    // once; a checker that only judged at the end would take all 100 pieces.
    for (int i = 0; i < 100; ++i) {
      ++pedacos;
      if (!receptor("[1,]", 4)) return false;
    }
    return true;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, jsonEstragado);
  EXPECT_EQ(pedacos, 1);
}
}  // namespace
