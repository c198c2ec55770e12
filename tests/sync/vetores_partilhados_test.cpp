// The shared vectors of tests/vetores/sinc/, which the phone client's tests read too: every
// answer in them is what this program's code gives for the inputs beside it. Each test works the
// answers out again and compares them with the file; TAVIK_GERAR_VETORES=1 writes the files
// instead (after a deliberate change of a format).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/relogio.hpp"
#include "base/resumo.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "cloud/cortador.hpp"
#include "cloud/rotulos.hpp"
#include "sync/juntar.hpp"
#include "sync/lote.hpp"
#include "sync/marcas.hpp"
#include "sync/partes.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/apoio/processo.hpp"

namespace {
using nlohmann::ordered_json;

// Each test runs fixed inputs through the program's own functions, collects inputs and answers in
// an ordered_json, and ends in conferir, which compares that text with the stored file or replaces
// the file. The comparison is byte for byte, so whatever could vary is fixed: key order, the
// clock, the marks, the keys and the seeds of the test data. The sealed batches are the exception,
// since sealing is random; they are read back from the file and kept while they still open to the
// right text. The merge cases also share scEstado, which is reset between them under sincTrava.
std::string arquivo(const std::string& nome) { return std::string(TAVIK_FONTES) + "/tests/vetores/sinc/" + nome; }

// Compares the worked-out vectors with the file, or writes the file when asked to.
void conferir(const std::string& nome, const ordered_json& calculado) {
  // One-space indent, UTF-8 left unescaped and a final newline are all part of the compared text,
  // so changing any of them makes the stored files differ although no answer changed.
  std::string texto = calculado.dump(1, ' ', false) + "\n";
  const char* gerar = std::getenv("TAVIK_GERAR_VETORES");
  // Only the exact value "1" writes; unset, empty or "true" all compare. A writing run returns
  // before the expectation, so its pass says nothing about the old file.
  if (gerar && std::string(gerar) == "1") {
    std::ofstream(arquivo(nome), std::ios::binary) << texto;
    return;
  }
  EXPECT_EQ(apoio::lerTudo(arquivo(nome)), texto) << nome << " não é o que o código dá: gere de novo de propósito";
}

// Both names have 24 characters, so marks keep one length, and compA sorts before compB: with
// equal time and counter, B's mark is the greater text.
const std::string compA = "aaaaaaaaaaaaaaaaaaaaaaaa", compB = "bbbbbbbbbbbbbbbbbbbbbbbb";
// The pinned present, in milliseconds. It has 13 digits, the width m pads to, so marks compare as
// text in time order: m(1) begins with 1733999999001 and m(3) with 1733999999003, both just under
// a second before this instant.
constexpr long long agoraMs = 1734000000000;
// Marks a few milliseconds apart, of one computer or the other.
std::string m(int k, const std::string& c = compA) { return fmt::format("{:013}{:06}{}", agoraMs - 1000 + k, 0, c); }

ScMapa mapaDe(const ordered_json& j) {
  ScMapa r;
  // The cases leave out maps they do not need, and those reach here as null; they become an empty
  // map. A value that is not a string throws and fails the test.
  if (j.is_object())
    for (auto& [k, v] : j.items()) r[k] = v.get<std::string>();
  return r;
}
ordered_json mapaJSON(const ScMapa& mp) {
  // Starting from object() makes an empty map print as {}; a default ordered_json would print
  // null, which a reader of the vectors would have to treat as another type.
  ordered_json r = ordered_json::object();
  for (const auto& [k, v] : mp) r[k] = v;
  return r;
}
// Each field may be missing and then counts as an empty string or map, so a case names only the
// marks that matter to it. The inverse, metaJSON, writes all six, empty or not.
ScMeta metaDe(const ordered_json& j) {
  ScMeta r;
  r.b = j.value("b", "");
  r.p = mapaDe(j.value("p", ordered_json()));
  r.q = mapaDe(j.value("q", ordered_json()));
  r.r = j.value("r", "");
  r.x = j.value("x", "");
  r.d = j.value("d", "");
  return r;
}
ordered_json metaJSON(const ScMeta& mt) {
  return {{"b", mt.b}, {"p", mapaJSON(mt.p)}, {"q", mapaJSON(mt.q)}, {"r", mt.r}, {"x", mt.x}, {"d", mt.d}};
}
// Keeps the absent value (null) apart from the empty text (""), which the merge cases give as
// separate inputs.
ordered_json opcional(const std::optional<std::string>& t) { return t ? ordered_json(*t) : ordered_json(); }

// The inputs of the merge cases, A to F.
std::vector<ordered_json> casosDeJuntar() {
  // The two kinds differ in what happens to a lost value: the same clash on .a is given once for
  // each key, and going by the case names the patient records the conflict while the appointment
  // does not.
  const std::string P = "patients/p1", C = "appts/c1";
  // The digest of the value 1, placed in L's q as what .a held before the local edit to 5. In the
  // legacy case the arriving 1 matches it, so the arrival is recognised as old and 5 stays,
  // although its mark m(4) is newer than the local m(3).
  std::string velho = scResumoParte('v', "1", true);
  // Builds the part name of one list item. The id keeps its JSON quotes, so the text id "1" and
  // the number 1 name different parts; the cases with numeric ids write #1 without quotes. Where
  // the separator is typed as \x1f, the next character must not be a hex digit, or the escape
  // would swallow it; '.' and '#' are fine.
  auto item = [](const std::string& id) { return std::string(".itens") + scSeparador + "#\"" + id + "\""; };
  // In each case local and chegou are the two texts of the record, L and M the marks on each side,
  // and a the marks the sender had seen before its change. In the first case a holds m(1) for .a,
  // equal to the local base, so the arrival simply follows it. In the second the local .a is at
  // m(3), which the sender had not seen, and its own is at m(2): neither saw the other, the later
  // m(3) wins, and the losing 2 is kept as a conflict.
  std::vector<ordered_json> r = {
      {{"nome", "A: a parte mais nova chega e vence"}, {"chave", P}, {"local", "{\"a\":1,\"b\":1}"},
       {"chegou", "{\"a\":2,\"b\":1}"}, {"L", {{"b", m(1)}}}, {"M", {{"b", m(1)}, {"p", {{".a", m(2, compB)}}}}},
       {"a", {{".a", m(1)}}}},
      {{"nome", "A: as duas mudaram .a sem se ver, a local vence e o paciente guarda o conflito"}, {"chave", P},
       {"local", "{\"a\":3,\"b\":1}"}, {"chegou", "{\"a\":2,\"b\":1}"},
       {"L", {{"b", m(1)}, {"p", {{".a", m(3)}}}}}, {"M", {{"b", m(1)}, {"p", {{".a", m(2, compB)}}}}},
       {"a", {{".a", m(1)}}}},
      {{"nome", "A: conflito num campo de nome com <, > e &"}, {"chave", "patients/p<2>"},
       {"local", "{\"a<&>\":\"<3>\"}"}, {"chegou", "{\"a<&>\":\"<2>\"}"},
       {"L", {{"b", m(1)}, {"p", {{".a<&>", m(3)}}}}}, {"M", {{"b", m(1)}, {"p", {{".a<&>", m(2, compB)}}}}},
       {"a", {{".a<&>", m(1)}}}},
      {{"nome", "A: o mesmo conflito numa consulta fica fora do registro"}, {"chave", C},
       {"local", "{\"a\":3,\"b\":1}"}, {"chegou", "{\"a\":2,\"b\":1}"},
       {"L", {{"b", m(1)}, {"p", {{".a", m(3)}}}}}, {"M", {{"b", m(1)}, {"p", {{".a", m(2, compB)}}}}},
       {"a", {{".a", m(1)}}}},
      {{"nome", "A: a chegada vence um valor local que ela não viu"}, {"chave", P},
       {"local", "{\"a\":\"x\",\"n\":0.10}"}, {"chegou", "{\"a\":\"y\",\"n\":0.10}"},
       {"L", {{"b", m(1)}, {"p", {{".a", m(2)}}}}}, {"M", {{"b", m(1)}, {"p", {{".a", m(3, compB)}}}}},
       {"a", {{".a", m(1)}}}},
      {{"nome", "A: marcas iguais com valores diferentes: fica o local, sem conflito"}, {"chave", P},
       {"local", "{\"a\":1}"}, {"chegou", "{\"a\":2}"}, {"L", {{"b", m(2)}}}, {"M", {{"b", m(2)}}}},
      {{"nome", "A: os dois acrescentaram ao .registro: união ordenada por t"}, {"chave", P},
       {"local", "{\"registro\":[{\"t\":\"2024-01-01\",\"x\":\"a\"},{\"t\":\"2024-03-01\",\"x\":\"c\"}]}"},
       {"chegou", "{\"registro\":[{\"t\":\"2024-01-01\",\"x\":\"a\"},{\"t\":\"2024-02-01\",\"x\":\"b\"}]}"},
       {"L", {{"b", m(1)}, {"p", {{".registro", m(3)}}}}},
       {"M", {{"b", m(1)}, {"p", {{".registro", m(2, compB)}}}}}, {"a", {{".registro", m(1)}}}},
      {{"nome", "A: cada lado acrescentou um item à lista de ids: todos pela ordem dos ids"}, {"chave", P},
       {"local", "{\"itens\":[{\"id\":\"x\"},{\"id\":\"z\"}]}"},
       {"chegou", "{\"itens\":[{\"id\":\"x\"},{\"id\":\"a\"}]}"},
       {"L", {{"b", m(1)}, {"p", {{".itens", m(2)}, {item("z"), m(2)}}}}},
       {"M", {{"b", m(1)}, {"p", {{".itens", m(3, compB)}, {item("a"), m(3, compB)}}}}},
       {"a", {{".itens", m(1)}, {item("a"), m(1)}}}},
      {{"nome", "A: legado que traz o valor de antes da edição daqui: fica o local"}, {"chave", P},
       {"local", "{\"a\":5}"}, {"chegou", "{\"a\":1}"},
       {"L", {{"b", m(1)}, {"p", {{".a", m(3)}}}, {"q", {{".a", velho}}}}}, {"M", {{"b", m(4, compB)}}},
       {"legado", true}},
      {{"nome", "A: legado mais novo e sem nada velho: vale o que chegou"}, {"chave", P},
       {"local", "{\"a\":5,\"b\":1}"}, {"chegou", "{\"a\":6,\"b\":2}"}, {"L", {{"b", m(2)}}},
       {"M", {{"b", m(4, compB)}}}, {"legado", true}},
      {{"nome", "A: cada lado mudou um campo de um objeto: montado das partes"}, {"chave", P},
       {"local", "{\"o\":{\"x\":1,\"y\":1},\"z\":1.50}"}, {"chegou", "{\"o\":{\"x\":0,\"y\":2},\"z\":1.50}"},
       {"L", {{"b", m(1)}, {"p", {{".o\x1f.x", m(2)}}}}}, {"M", {{"b", m(1)}, {"p", {{".o\x1f.y", m(3, compB)}}}}},
       {"a", {{".o\x1f.y", m(1)}}}},
      {{"nome", "A: lista de ids: item mudado aqui, item novo lá"}, {"chave", P},
       {"local", "{\"l\":[{\"id\":1,\"v\":\"x2\"},{\"id\":\"2\",\"v\":\"y\"}]}"},
       {"chegou", "{\"l\":[{\"id\":1,\"v\":\"x\"},{\"id\":\"2\",\"v\":\"y\"},{\"id\":3,\"v\":\"z\"}]}"},
       {"L", {{"b", m(1)}, {"p", {{".l\x1f#1", m(2)}}}}},
       {"M", {{"b", m(1)}, {"p", {{".l", m(3, compB)}, {".l\x1f#3", m(3, compB)}}}}}},
      {{"nome", "A: lista de ids esvaziada aqui depois de um item novo lá: fica o item novo"}, {"chave", P},
       {"local", "{\"itens\":[]}"}, {"chegou", "{\"itens\":[{\"id\":\"x\"},{\"id\":\"y\"},{\"id\":\"z\"}]}"},
       {"L", {{"b", m(1)}, {"p", {{".itens", m(3)}, {item("x"), m(3)}, {item("y"), m(3)}}}}},
       {"M", {{"b", m(1)}, {"p", {{".itens", m(2, compB)}, {item("z"), m(2, compB)}}}}},
       {"a", {{".itens", m(1)}, {item("z"), m(1)}}}},
      {{"nome", "A: item novo aqui antes da lista de ids esvaziada lá: fica o item novo"}, {"chave", P},
       {"local", "{\"itens\":[{\"id\":\"x\"},{\"id\":\"y\"},{\"id\":\"z\"}]}"}, {"chegou", "{\"itens\":[]}"},
       {"L", {{"b", m(1)}, {"p", {{".itens", m(2, compB)}, {item("z"), m(2, compB)}}}}},
       {"M", {{"b", m(1)}, {"p", {{".itens", m(3)}, {item("x"), m(3)}, {item("y"), m(3)}}}}},
       {"a", {{".itens", m(1)}, {item("x"), m(1)}, {item("y"), m(1)}}}},
      {{"nome", "A: lista de ids esvaziada aqui antes de um item novo lá: fica o item novo"}, {"chave", P},
       {"local", "{\"itens\":[]}"}, {"chegou", "{\"itens\":[{\"id\":\"x\"},{\"id\":\"y\"},{\"id\":\"z\"}]}"},
       {"L", {{"b", m(1)}, {"p", {{".itens", m(2)}, {item("x"), m(2)}, {item("y"), m(2)}}}}},
       {"M", {{"b", m(1)}, {"p", {{".itens", m(3, compB)}, {item("z"), m(3, compB)}}}}},
       {"a", {{".itens", m(1)}, {item("z"), m(1)}}}},
      {{"nome", "A: item novo aqui depois da lista de ids esvaziada lá: fica o item novo"}, {"chave", P},
       {"local", "{\"itens\":[{\"id\":\"x\"},{\"id\":\"y\"},{\"id\":\"z\"}]}"}, {"chegou", "{\"itens\":[]}"},
       {"L", {{"b", m(1)}, {"p", {{".itens", m(3, compB)}, {item("z"), m(3, compB)}}}}},
       {"M", {{"b", m(1)}, {"p", {{".itens", m(2)}, {item("x"), m(2)}, {item("y"), m(2)}}}}},
       {"a", {{".itens", m(1)}, {item("x"), m(1)}, {item("y"), m(1)}}}},
      {{"nome", "A: conflitos dos dois lados se unem, o resolvido prevalece"}, {"chave", P},
       {"local", "{\"a\":1,\"_conflitos\":[{\"id\":\"cf-1\",\"campo\":\"a\",\"quando\":\"2024\"}]}"},
       {"chegou", "{\"a\":1,\"_conflitos\":[{\"id\":\"cf-1\",\"campo\":\"a\",\"quando\":\"2024\",\"resolvido\":true},"
                  "{\"id\":\"cf-0\",\"quando\":\"2024\"}]}"},
       {"L", {{"b", m(1)}}}, {"M", {{"b", m(2, compB)}}}},
      {{"nome", "A: a mesma perda vista contra vencedores diferentes: fica o vencedor mais novo"}, {"chave", P},
       {"local", "{\"a\":1,\"_conflitos\":[{\"id\":\"cf-9\",\"valor\":0,\"venceu\":\"2024-12-12T07:40:02-03:00\"}]}"},
       {"chegou", "{\"a\":1,\"_conflitos\":[{\"id\":\"cf-9\",\"valor\":0,\"venceu\":\"2024-12-12T07:40:01-03:00\"}]}"},
       {"L", {{"b", m(1)}}}, {"M", {{"b", m(1)}, {"r", m(2, compB)}}}},
      {{"nome", "A: dois computadores criam o mesmo registro: o que perde vira conflito"}, {"chave", P},
       {"local", "{\"a\":1,\"c\":1}"}, {"chegou", "{\"a\":2,\"b\":2}"}, {"L", {{"b", m(2)}}},
       {"M", {{"b", m(3, compB)}}}, {"a", {{"", ""}}}},
      {{"nome", "A: instantâneo não reemite"}, {"chave", P}, {"local", "{\"a\":3}"}, {"chegou", "{\"a\":2,\"b\":1}"},
       {"L", {{"b", m(1)}, {"p", {{".a", m(3)}}}}}, {"M", {{"b", m(2, compB)}}}, {"instantaneo", true}},
      {{"nome", "B: listas inteiras, a mais nova vence"}, {"chave", P}, {"local", "[1,2]"}, {"chegou", "[1,3]"},
       {"L", {{"b", m(1)}}}, {"M", {{"b", m(2, compB)}}}, {"a", {{"", m(1)}}}},
      {{"nome", "B: legado de outro computador que não viu a versão daqui: conflito do registro inteiro"},
       {"chave", P}, {"local", "[1,2]"}, {"chegou", "[1,3]"}, {"L", {{"b", m(2)}}}, {"M", {{"b", m(3, compB)}}},
       {"legado", true}},
      {{"nome", "C: exclusão que não viu a edição daqui"}, {"chave", P}, {"local", "{\"a\":9}"},
       {"chegou", nullptr}, {"L", {{"b", m(1)}, {"p", {{".a", m(4)}}}}},
       {"M", {{"b", m(3, compB)}, {"x", m(1)}}}, {"a", {{"", m(1)}}}},
      {{"nome", "C: exclusão de quem não tinha a edição daqui, embora mais velha que a última marca de lá"},
       {"chave", P}, {"local", "{\"a\":9,\"b\":1}"}, {"chegou", nullptr},
       {"L", {{"b", m(1)}, {"p", {{".a", m(3)}}}}}, {"M", {{"b", m(5, compB)}, {"x", m(4, compB)}}},
       {"a", {{"", m(4, compB)}, {".a", m(1)}, {".b", m(1)}}}},
      {{"nome", "C: exclusão mais velha que a recriação daqui"}, {"chave", P}, {"local", "{\"a\":9}"},
       {"chegou", ""}, {"L", {{"b", m(5)}, {"d", m(3, compB)}}}, {"M", {{"b", m(2, compB)}, {"x", "0"}}}},
      {{"nome", "D: registro apagado aqui, o remetente não viu a exclusão"}, {"chave", P}, {"local", nullptr},
       {"chegou", "{\"a\":1}"}, {"L", {{"b", m(3)}, {"x", m(2)}}}, {"M", {{"b", m(4, compB)}}},
       {"a", {{".a", m(1)}}}},
      {{"nome", "D: registro recriado depois da exclusão daqui"}, {"chave", P}, {"local", nullptr},
       {"chegou", "{\"a\":1}"}, {"L", {{"b", m(3)}, {"x", m(2)}}}, {"M", {{"b", m(4, compB)}, {"d", m(3)}}}},
      {{"nome", "E: registro novo e mais novo"}, {"chave", P}, {"local", nullptr}, {"chegou", "{\"a\":1}"},
       {"L", ordered_json::object()}, {"M", {{"b", m(4, compB)}}}},
      {{"nome", "E: registro novo mais velho que a marca daqui"}, {"chave", P}, {"local", "null"},
       {"chegou", "{\"a\":1}"}, {"L", {{"b", m(5)}}}, {"M", {{"b", m(4, compB)}}}},
      {{"nome", "F: os dois apagados"}, {"chave", P}, {"local", nullptr}, {"chegou", nullptr},
       {"L", {{"b", m(2)}, {"x", m(1)}, {"r", m(3)}}}, {"M", {{"b", m(4, compB)}, {"x", "0"}}}},
  };
  // The order of this list is the order in juntar.json, so moving a case changes the file as much
  // as editing one does.
  return r;
}

class VetoresPartilhados : public ::testing::Test {
 protected:
  void SetUp() override {
    // Returns the same instant at each call, so any time that the code takes from this clock comes
    // out equal on every run and machine.
    relogio::definir([] { return relogio::Instante(std::chrono::milliseconds(agoraMs)); });
  }
  void TearDown() override {
    relogio::definir({});
    // scEstado belongs to the whole process; emptying it here keeps the clock of the last merge
    // from reaching tests that run later.
    std::lock_guard g(sincTrava);
    scEstado = {};
  }
};

TEST_F(VetoresPartilhados, JuntarCasosAaF) {
  // Held over the whole loop because the merges and the resets both work on scEstado.
  std::lock_guard g(sincTrava);
  ordered_json casos = ordered_json::array();
  for (ordered_json c : casosDeJuntar()) {
    // relMs and relC are part of each answer. Without the reset they would carry over from the
    // previous case, and the vectors would depend on the order in which the cases run.
    scEstado = {};
    auto texto = [&](const char* k) -> std::optional<std::string> {
      // A missing key and a null both mean no text, while "" passes through as an empty text: one
      // C case has chegou null and another has "".
      if (!c.contains(k) || c[k].is_null()) return std::nullopt;
      return c[k].get<std::string>();
    };
    // at throws when a case lacks L or M, since a merge makes no sense without them; the optional
    // inputs fall back to an empty map or false.
    ScJuntarCom com{metaDe(c.at("L")), metaDe(c.at("M")), mapaDe(c.value("vistoPorNos", ordered_json())),
                    c.value("legado", false), c.value("instantaneo", false)};
    auto r = scJuntar(c.at("chave"), texto("local"), texto("chegou"), mapaDe(c.value("a", ordered_json())), com);
    ordered_json conflitos = ordered_json::array();
    for (const auto& cf : r.conflitos) conflitos.push_back(scConflitoJSON(cf));
    // Added to the case's own copy, so inputs and answer sit side by side in the file, with
    // resultado last because ordered_json keeps insertion order. The state's clock is included, so
    // a merge that moves it differently fails even when the value is right.
    c["resultado"] = {{"valor", opcional(r.valor)}, {"meta", metaJSON(r.meta)},     {"mudou", r.mudou},
                      {"reemitir", r.reemitir},     {"conflitos", conflitos},     {"relMs", scEstado.relMs},
                      {"relC", scEstado.relC}};
    casos.push_back(std::move(c));
  }
  conferir("juntar.json", {{"agora", agoraMs}, {"casos", casos}});
}

TEST_F(VetoresPartilhados, TextosDosLotes) {
  std::vector<std::vector<ScMud>> lotes = {
      {{.k = "patients", .id = "p1", .v = "{\"nome\":\"Ana\",\"n\":0.10,\"s\":\"<é>\\u2028\"}", .h = m(3), .n = 1,
        .b = m(1), .p = {{".nome", m(3)}}, .q = {{".nome", "3bfc269594ef"}}, .a = {{".nome", m(1)}}},
       {.k = "appts", .id = "c<1>&/2", .v = "", .h = m(4), .n = 1, .b = m(4), .a = {{"", m(2)}}},
       {.k = "config", .id = "geral", .v = " [1, 2.50] ", .h = m(5), .r = m(5)}},
      {{.k = "_arq", .id = "Recebidos/a.txt",
        .v = "{\"t\":3,\"b\":[{\"i\":\"" + std::string(64, 'a') + "\",\"t\":3}]}", .h = m(6), .n = 1, .b = m(6),
        .d = m(2)}},
  };
  // each text also sealed as this computer sends it: kept from the file while it still opens to
  // the same text (the nonce is random), sealed again otherwise
  std::string chave(32, '\x2a');
  auto seg = cnDerivarSegredos(chave);
  ASSERT_TRUE(seg);
  // Goes into the label used both to seal and to open, and into the file with the computer's name,
  // so that another reader can build the same label.
  const std::string idLote = "AbCdEfGhIjKlMnOpQr_-";
  ordered_json antigos;
  // Parsing with exceptions off turns unreadable text into a value that is not an object; antigos
  // then stays empty and every batch is sealed afresh, which lets the file be generated from
  // nothing.
  if (auto velho = ordered_json::parse(apoio::lerTudo(arquivo("lotes.json")), nullptr, false); velho.is_object())
    antigos = velho.value("lotes", ordered_json::array());
  ordered_json casos = ordered_json::array();
  // The batches get 7 and 8, written beside each text, so a reader can check the number as well as
  // the changes.
  long long q = 7;
  for (const auto& ms : lotes) {
    ScLote l{ms, q++};
    auto t = scLoteTexto(l);
    ASSERT_TRUE(t);
    auto volta = scLoteDe(*t);
    ASSERT_TRUE(volta);
    ordered_json mudancas = ordered_json::array();
    // scMudJSON returns text, which is stored as a JSON string and not as a nested object, so that
    // the file holds the exact bytes, number spelling included.
    for (const auto& mu : ms) mudancas.push_back(*scMudJSON(mu));
    // read back, each change writes as it went
    ASSERT_EQ(volta->m.size(), ms.size());
    // Compares the written forms, so a field lost or altered in reading the batch back shows up as
    // a different text.
    for (size_t i = 0; i < ms.size(); ++i) EXPECT_EQ(*scMudJSON(volta->m[i]), mudancas[i].get<std::string>());
    std::string selado;
    // casos grows by one at the end of each pass, so its size is the index of the current batch. A
    // batch added beyond the old list has no sealed text to reuse.
    if (casos.size() < antigos.size()) {
      std::string h = antigos[casos.size()].value("selado", ""), b;
      // Undoes hexMinusculo two digits at a time: "2a" becomes the byte 42. The bound i + 1 leaves
      // out a lone last digit, and stoi throws on a pair that does not start with a hex digit.
      for (size_t i = 0; i + 1 < h.size(); i += 2) b += char(std::stoi(h.substr(i, 2), nullptr, 16));
      auto aberto = (*seg)->decifrar(b, rotulo::lote(compA, idLote));
      // Reused only if it opens under this key and label and gives today's text. Otherwise selado
      // stays empty and the batch is sealed again, so in a comparing run a changed text makes the
      // file differ.
      if (aberto && *aberto == *t) selado = h;
    }
    if (selado.empty()) {
      auto novo = (*seg)->cifrar(*t, rotulo::lote(compA, idLote));
      ASSERT_TRUE(novo);
      selado = hexMinusculo(*novo);
    }
    casos.push_back({{"q", l.q}, {"mudancas", mudancas}, {"texto", *t}, {"selado", selado}});
  }
  conferir("lotes.json", {{"chave", hexMinusculo(chave)}, {"computador", compA}, {"id", idLote}, {"lotes", casos}});
}

// Bytes from a 32-bit xorshift, the same on both sides.
std::string bytesDe(uint32_t semente, size_t n, bool zeros) {
  std::string r(n, '\0');
  if (zeros) return r;
  // The seed must not be 0, as xorshift would then give zeros for ever; the all-zero case returns
  // before this line. From seed 2 the three steps give 0x4002, 0x4002 and 0x84042, so the first
  // byte is 0x42. The 32-bit type matters: the left shifts must drop the high bits.
  uint32_t x = semente;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    r[i] = char(x & 0xff);
  }
  return r;
}

TEST_F(VetoresPartilhados, CortesDosArquivos) {
  std::string chave;
  // Gives 1, 8, 15 and so on up to 218: 32 different values that fit in a byte, easy to rebuild
  // elsewhere.
  for (int i = 0; i < 32; ++i) chave += char(i * 7 + 1);
  auto s = cnDerivarSegredos(chave);
  ASSERT_TRUE(s);
  // Written to the file with the cuts, so an implementation whose cuts differ can first check
  // whether its derived table is already wrong.
  auto gear = hkdfChave(chave, rotulo::gear, 2048);
  ASSERT_TRUE(gear);
  struct Caso {
    uint32_t semente;
    size_t n;
    bool zeros;
  };
  ordered_json casos = ordered_json::array();
  // Sizes around the edges: empty, very short, exactly the minimum cut and one byte past it, then
  // 21 MiB of varied bytes and 17 MiB of zeros, where the content gives no variation to choose a
  // cut by.
  for (Caso c : std::initializer_list<Caso>{{1, 0, false},
                                            {2, 100, false},
                                            {3, cnCorteMinimo, false},
                                            {4, cnCorteMinimo + 1, false},
                                            {5, 21u << 20, false},
                                            {0, 17u << 20, true}}) {
    std::string dados = bytesDe(c.semente, c.n, c.zeros);
    size_t pos = 0;
    cnCortador cortador(
        [&](char* d, size_t n) -> Resultado<size_t> {
          // Hands over no more than what remains, and 0 once pos reaches the end. dados and pos
          // are captured by reference, so both must outlive the cutter.
          n = std::min(n, dados.size() - pos);
          std::memcpy(d, dados.data() + pos, n);
          pos += n;
          return n;
        },
        *s);
    ordered_json fins = ordered_json::array(), ids = ordered_json::array();
    size_t fim = 0;
    for (;;) {
      auto p = cortador.proximo();
      // Two layers to test: the outer result fails on an error, while an empty inner value means
      // there are no more blocks and ends the loop.
      ASSERT_TRUE(p);
      if (!*p) break;
      // The file lists where blocks end, not their sizes: blocks of 3 and 4 bytes would give 3 and
      // 7.
      fim += (*p)->size();
      fins.push_back(fim);
      // Uses the same secrets as the cutter, so the block ids depend on the key in the file as
      // well as on the bytes.
      ids.push_back((*s)->idBloco(**p));
    }
    casos.push_back({{"semente", c.semente}, {"tamanho", c.n}, {"zeros", c.zeros}, {"fins", fins}, {"blocos", ids}});
  }
  conferir("cortes.json", {{"chave", hexMinusculo(chave)}, {"gear", hexMinusculo(*gear)}, {"casos", casos}});
}
}  // namespace
