// Sync turned off and on again: the snapshot kept at the turn-off, the registration of what
// changed meanwhile (part digests checked by the Python oracle), damaged snapshots set aside, and
// the forgetting after a replacement of this computer's data alone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "base/arquivo.hpp"
#include "base/log.hpp"
#include "base/resumo.hpp"
#include "sync/desligada.hpp"
#include "sync/registro_igual.hpp"
#include "tests/sync/apoio_registro.hpp"
#include "tests/sync/apoio_sinc.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// Adds to the registry fixture a log of its own and the two moves the tests are built on, turning
// sync off and on again.
struct Desligada : apoio::Registro {
  std::string registro;
  void SetUp() override {
    // The base goes first because the log path comes from its folder; TearDown undoes the two in
    // reverse order.
    apoio::Registro::SetUp();
    registro = caminho("teste.log");
    logAbrir(registro);
  }
  void TearDown() override {
    logFechar();
    apoio::Registro::TearDown();
  }
  // Clears the flag first, then loads the sync state and keeps the snapshot, both under sincTrava.
  void desligar() {
    ligar(false);
    std::lock_guard g(sincTrava);
    scCarregar();
    scGuardarDesligada();
  }
  // Returns how many records scMudancasDoIntervalo found changed against the snapshot and put in
  // the queue.
  long long religar() {
    ligar(true);
    std::lock_guard g(sincTrava);
    scCarregar();
    return scMudancasDoIntervalo();
  }
  // Anything but an object gives an empty set, so a null document compares as having no keys.
  std::set<std::string> chaves(const json& j) {
    std::set<std::string> r;
    if (j.is_object())
      for (auto& [k, v] : j.items()) r.insert(k);
    return r;
  }
};
}  // namespace

TEST_F(Desligada, OQueMudouDesligadoVaiComoMudancaDesteComputador) {
  editar({{"patients", "p1", R"({"nome":"Ana","tel":"1","peso":1.50})"},
          {"patients", "p2", R"({"nome":"Bia"})"},
          {"patients", "p4", R"({"nome":"Caio","peso":1.50})"},
          {"config", "nanopix", R"({"pasta":"C:/NanoPix"})"},
          {"config", "geral", R"({"clinica":"Sorriso"})"}});
  // Empties the queue, so whatever shows up in it later was registered at the turn-on.
  enviada();

  desligar();
  const std::string foto = ler("Nuvem/sinc-desligada.json");
  json j = json::parse(foto);
  EXPECT_FALSE(j["config"].contains("nanopix")) << "computer-only settings stay out";
  EXPECT_TRUE(j["config"].contains("geral"));
  EXPECT_NE(foto.find(R"({"nome":"Ana","tel":"1","peso":1.50})"), std::string::npos) << "the record's own bytes";

  editar({{"patients", "p1", R"({"nome":"Ana","tel":"2","peso":1.50})"}});
  editar({{"patients", "p3", R"({"nome":"Davi"})"}});
  // p3 was created and deleted while off, so it is missing from both the snapshot and the data and
  // leaves nothing to send.
  editar({{"patients", "p3", "null"}});
  editar({{"patients", "p2", "null"}});
  editar({{"patients", "p4", R"({ "peso": 1.50, "nome": "Caio" })"}});  // the same parts, other bytes
  EXPECT_TRUE(chaves(fila()).empty()) << "nothing registers while off";
  // Replacing the snapshot here would make the edited data the new baseline, and the changes made
  // since the first turn-off would never be sent.
  desligar();
  EXPECT_EQ(ler("Nuvem/sinc-desligada.json"), foto) << "a second turn-off keeps the first snapshot";

  // Of the four records touched, p1 (edited) and p2 (deleted) count; p3 came and went, and p4 only
  // changed its key order and spacing.
  EXPECT_EQ(religar(), 2);
  json f = fila();
  EXPECT_EQ(chaves(f), (std::set<std::string>{"patients/p1", "patients/p2"}));
  const std::string tel = ".tel";
  ASSERT_EQ(f["patients/p1"]["p"].size(), 1u) << f.dump();
  // The digest expected in "q" is that of the old value "1", taken from the snapshot, not of the
  // new "2": it tells which value this change was made over.
  auto oraculo = apoio::oraculoSinc("resumo", {hexMinusculo("v") + " " + hexMinusculo("\"1\"")});
  ASSERT_EQ(oraculo.size(), 1u);
  EXPECT_EQ(f["patients/p1"]["q"], json({{tel, oraculo[0]}}));
  EXPECT_TRUE(f["patients/p2"]["v"].is_null());
  // Once the queue is saved the snapshot has served its purpose; left behind, it would be compared
  // again at the next turn-on.
  EXPECT_FALSE(existe("Nuvem/sinc-desligada.json"));
  EXPECT_NE(apoio::lerTudo(registro).find("sincronização: 2 registro(s) mudado(s) com a sincronização desligada vão como "
                                   "mudanças deste computador"),
            std::string::npos);
}

// Until the queue reaches the disk, the snapshot is the only way to find the changes again, so a
// failed save must leave it in place. The first pass recovers by joining again, the second by a
// later save of what is already in memory.
TEST_F(Desligada, FilaQueNaoGravaGuardaAFotoAteGravar) {
  editar({{"patients", "p1", R"({"nome":"Ana","tel":"1"})"}});
  enviada();
  for (bool parada : {true, false}) {
    SCOPED_TRACE(parada ? "a crash after the failed save" : "a later save");
    desligar();
    const std::string tel = parada ? "2" : "3";
    editar({{"patients", "p1", R"({"nome":"Ana","tel":")" + tel + "\"}"}});
    // Makes the save of the queue fail. religar still returns 1, since the change was found and
    // registered in memory.
    ambiente.definir("TAVIK_TESTE_FALHA", "sinc-fila:erro");
    EXPECT_EQ(religar(), 1);
    ambiente.tirar("TAVIK_TESTE_FALHA");
    EXPECT_TRUE(existe("Nuvem/sinc-desligada.json")) << "the queue was not saved";
    EXPECT_FALSE(chaves(fila()).contains("patients/p1"));
    if (parada) {
      EXPECT_EQ(religar(), 1) << "the next join replays it";
    } else {
      std::lock_guard g(sincTrava);
      scCarregar();
      ASSERT_TRUE(scGravarRegistros());
    }
    json f = fila();
    ASSERT_TRUE(chaves(f).contains("patients/p1")) << f.dump();
    EXPECT_EQ(f["patients/p1"]["v"]["tel"], tel);
    EXPECT_FALSE(existe("Nuvem/sinc-desligada.json"));
    // Clears the queue so that the second pass starts from tel "2" as already sent and finds only
    // the change to "3".
    enviada();
  }
}

// Without a readable snapshot there is no telling what changed, so nothing is sent. The cases are
// JSON cut short, a collection that is not an object, and a top level that is not an object.
TEST_F(Desligada, FotoEstragadaFicaAParteENadaVai) {
  const std::regex nome(R"(sinc-desligada-ilegivel-\d{4}-\d{2}-\d{2}-\d{6}\.json)");
  for (std::string estragada : {R"({"patients": {"p1": {"nome": )", R"({"patients": 5})", "[]"}) {
    SCOPED_TRACE(estragada);
    editar({{"patients", "p1", R"({"nome":"Ana"})"}});
    enviada();
    // Removes the file set aside by the previous pass, because the check below expects exactly
    // one.
    for (auto& e : fs::directory_iterator(caminho("Nuvem")))
      if (e.path().filename().string().find("ilegivel") != std::string::npos) fs::remove(e.path());
    escrever("Nuvem/sinc-desligada.json", estragada);
    EXPECT_EQ(religar(), 0);
    EXPECT_TRUE(chaves(fila()).empty());
    EXPECT_FALSE(existe("Nuvem/sinc-desligada.json"));
    std::vector<std::string> aParte;
    for (auto& e : fs::directory_iterator(caminho("Nuvem")))
      if (e.path().filename().string().find("ilegivel") != std::string::npos) aParte.push_back(textoDoCaminho(e.path().filename()));
    ASSERT_EQ(aParte.size(), 1u);
    EXPECT_TRUE(std::regex_match(aParte[0], nome)) << aParte[0];
    // The damaged bytes are kept unchanged under the new name.
    EXPECT_EQ(ler("Nuvem/" + aParte[0]), estragada);
    EXPECT_NE(apoio::lerTudo(registro).find("sincronização: sinc-desligada.json não abriu (") , std::string::npos);
    EXPECT_NE(apoio::lerTudo(registro).find("); ficou guardado em " + aParte[0]), std::string::npos);
  }
}

TEST_F(Desligada, DadosTrocadosSoAquiEsquecemMarcasEFoto) {
  // nothing registered and no snapshot: nothing to forget, nothing logged
  scDadosTrocadosSoAqui();
  EXPECT_EQ(apoio::lerTudo(registro).find("trocados só aqui"), std::string::npos);

  editar({{"patients", "p1", R"({"nome":"Ana","tel":"1"})"}});
  editar({{"patients", "p1", R"({"nome":"Ana","tel":"2"})"}});
  enviada();
  // Makes sure there are marks and part digests to forget; otherwise the checks after the call
  // would pass on an empty state.
  ASSERT_FALSE(chaves(arquivo("sinc-marcas.json")).empty());
  ASSERT_TRUE(existe("Nuvem/sinc-partes.json"));
  desligar();
  ASSERT_TRUE(existe("Nuvem/sinc-desligada.json"));
  // After a replacement meant for this computer alone, a kept snapshot would turn every difference
  // into a change to send. Snapshot, marks and part digests go together, so the cloud's version
  // wins at the next turn-on.
  scDadosTrocadosSoAqui();
  EXPECT_FALSE(existe("Nuvem/sinc-desligada.json"));
  EXPECT_TRUE(chaves(arquivo("sinc-marcas.json")).empty());
  EXPECT_FALSE(existe("Nuvem/sinc-partes.json"));
  EXPECT_NE(apoio::lerTudo(registro).find("sincronização: os dados deste computador foram trocados só aqui; ao ligar de "
                                   "novo, vale a nuvem e a versão daqui fica guardada"),
            std::string::npos);
}

// Objects are compared by their parts, so key order and spacing do not matter, but number literals
// do (1.50 is not 1.5) and a null field differs from an absent one. Values that are not objects
// must match byte for byte, as "5" and " 5" show. The conflict list counts too: losing it makes
// another record.
TEST(MesmoRegistro, BytesOuPartesEConflitos) {
  const std::string conflito = R"({"id":"cf-0123456789abcdef","campo":"tel","valor":"\"9\"","quando":"","venceu":""})";
  struct Caso {
    std::string a, b;
    bool mesmo;
  };
  const std::vector<Caso> casos = {
      {R"({"nome":"Ana","n":1.50})", R"({"nome":"Ana","n":1.50})", true},
      {R"({"nome":"Ana","n":1.50})", R"({ "n": 1.50, "nome": "Ana" })", true},
      {R"({"nome":"Ana","n":1.50})", R"({"nome":"Ana","n":1.5})", false},
      {R"({"nome":"Ana"})", R"({"nome":"Ana","tel":null})", false},
      {"5", "5", true},
      {"5", " 5", false},
      {R"({"nome":"Ana","_conflitos":[)" + conflito + "]}", R"({"_conflitos":[)" + conflito + R"(],"nome":"Ana"})", true},
      {R"({"nome":"Ana","_conflitos":[)" + conflito + "]}", R"({"nome":"Ana"})", false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(scMesmoRegistro(c.a, c.b), c.mesmo) << c.a << " | " << c.b;
    // The answer must not depend on which record comes first.
    EXPECT_EQ(scMesmoRegistro(c.b, c.a), c.mesmo) << c.b << " | " << c.a;
  }
}
