// The page-edit merge with sync on: what an edit from an old copy registers for the other
// computers, read back from the sync tables the program wrote.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "sync/aplicar.hpp"
#include "sync/juntar.hpp"
#include "sync/pagina.hpp"
#include "sync/partes.hpp"
#include "tests/sync/apoio_registro.hpp"

namespace {
using nlohmann::json;
using apoio::Registro;

// The path of a member inside a top-level member.
std::string dentro(const std::string& de, const std::string& nome) { return de + scSeparador + nome; }
}  // namespace

TEST_F(Registro, EdicaoJuntadaMarcaSoOQueAPaginaMudou) {
  const std::string inicio = R"({"end":{"num":"1","rua":"A"},"nome":"Ana","tel":"1"})";
  editar({{"patients", "p1", inicio}});
  const std::string criado = fila()["patients/p1"]["b"];
  enviada();
  auto pagina = [&](const std::string& v) {
    auto r = aplicarMudancasDaPaginaComo(banco(), {{"patients", "p1", v, inicio}}, 1, "titular");
    EXPECT_TRUE(r);
    return r ? r->juntados : std::vector<Mudanca>{};
  };
  const std::string rua = dentro(".end", ".rua"), num = dentro(".end", ".num");

  // one window changes the street; another, still on the first copy, the number and the phone
  EXPECT_TRUE(pagina(R"({"end":{"num":"1","rua":"B"},"nome":"Ana","tel":"1"})").empty());
  const json depoisDaRua = arquivo("sinc-partes.json")["patients/p1"]["p"];
  ASSERT_EQ(depoisDaRua.size(), 1u) << depoisDaRua.dump();
  const std::string marcaRua = depoisDaRua[rua];

  auto juntados = pagina(R"({"end":{"num":"2","rua":"A"},"nome":"Ana","tel":"2"})");
  const std::string juntado = R"({"end":{"num":"2","rua":"B"},"nome":"Ana","tel":"2"})";
  ASSERT_EQ(juntados.size(), 1u);
  EXPECT_EQ(juntados[0].v, juntado);
  EXPECT_EQ(registroGuardado("patients", "p1"), juntado);

  json p = arquivo("sinc-partes.json")["patients/p1"]["p"];
  EXPECT_EQ(p.size(), 3u) << p.dump();
  EXPECT_EQ(p[rua], marcaRua) << "the part changed meanwhile keeps its mark";
  ASSERT_TRUE(p[num].is_string());
  EXPECT_GT(p[num].get<std::string>(), marcaRua);
  EXPECT_EQ(p[".tel"], p[num]) << "one fresh mark for the edit's parts";
  // the unsent edits' before-marks name the paths either edit changed, at their marks from before
  json m = fila()["patients/p1"];
  EXPECT_EQ(m["a"], json({{rua, criado}, {num, criado}, {".tel", criado}})) << m.dump();
  EXPECT_EQ(m["h"], p[num]);
  EXPECT_FALSE(m["p"].contains(".end")) << "the container did not change";
}

// Another computer changed "obs" and this one pulled it; a page still on its copy from before
// then deletes the record or writes "obs" itself. The change it queues must not claim that edit as
// seen: merged there, the other computer's edit is kept as a conflict, or leaves the deletion's
// notice, also when an edit from a third computer that never saw the deletion made this one queue
// the deletion again before it went out. A page whose copy held the pulled edit overwrites it with
// no conflict.
TEST_F(Registro, CopiaVelhaDaPaginaNaoDizTerVistoOQueChegouDepois) {
  const std::string outro = "OutroComputadorDaConta01";
  const std::string inicio = R"({"nome":"n0","obs":"o0","tel":"t0"})", puxado = R"({"nome":"n0","obs":"A","tel":"t0"})";
  const std::string obsB = R"({"nome":"n0","obs":"B","tel":"t0"})";
  struct Caso {
    std::string id, v;
    bool copiaVelha;
    const char* perda;  // what the other computer keeps of its edit: "", "conflito" or "excluido"
    bool terceiro = false;  // then a third computer's later edit arrives here
  } casos[] = {
      {"p1", "null", true, "excluido"},
      {"p2", obsB, true, "conflito"},
      {"p3", "null", false, ""},
      {"p4", obsB, false, ""},
      {"p5", "null", true, "excluido", true},
  };
  auto puxar = [](const ScMud& m) {
    std::lock_guard s(sincTrava);
    scCarregar();
    ASSERT_TRUE(scAplicarDeForaDe({m}, false));
    ASSERT_TRUE(scGravarRegistros());
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.id);
    const std::string chave = "patients/" + c.id;
    editar({{"patients", c.id, inicio}});
    const std::string criado = fila()[chave]["b"];
    enviada();
    // the other computer's edit, a millisecond later, as it sent it
    const std::string marcaA = fmt::format("{:013d}000000{}", std::stoll(criado.substr(0, 13)) + 1, outro);
    ScMud deA{.k = "patients", .id = c.id, .v = puxado, .h = marcaA, .n = 1, .b = criado, .p = {{".obs", marcaA}},
              .q = {}, .r = "", .a = {{".obs", criado}}, .d = ""};
    ASSERT_NO_FATAL_FAILURE(puxar(deA));
    ASSERT_EQ(registroGuardado("patients", c.id), puxado);
    ASSERT_TRUE(aplicarMudancasDaPaginaComo(banco(), {{"patients", c.id, c.v, c.copiaVelha ? inicio : puxado}}, 1,
                                            "titular"));
    if (c.terceiro) {
      const std::string marcaC =
          fmt::format("{:013d}000000TerceiroComputadorConta1", std::stoll(criado.substr(0, 13)) + 600000);
      ASSERT_NO_FATAL_FAILURE(puxar({.k = "patients", .id = c.id, .v = R"({"nome":"n0","obs":"o0","tel":"C"})",
                                     .h = marcaC, .n = 1, .b = criado, .p = {{".tel", marcaC}}, .q = {}, .r = "",
                                     .a = {{".tel", criado}}, .d = ""}));
      EXPECT_EQ(registroGuardado("patients", c.id), "") << "the deletion stands";
    }

    auto enviada = scMudDeJSON(fila()[chave].dump());
    ASSERT_TRUE(enviada);
    ScJuntarCom com{.L = scMetaDaMudanca(deA), .M = scMetaDaMudanca(*enviada)};
    std::optional<std::string> chegou;
    if (!scMudApaga(*enviada)) chegou = enviada->v;
    ScJuntado j = scJuntar(chave, puxado, chegou, enviada->a, com);
    EXPECT_EQ(j.valor.has_value(), c.v != "null");
    if (std::string(c.perda).empty()) {
      EXPECT_TRUE(j.conflitos.empty()) << j.conflitos.size();
      continue;
    }
    ASSERT_EQ(j.conflitos.size(), 1u) << scMudJSON(*enviada).value_or("");
    const ScConflito& cf = j.conflitos[0];
    EXPECT_EQ(cf.de, outro);
    EXPECT_EQ(cf.excluido, std::string(c.perda) == "excluido");
    if (!cf.excluido) {
      EXPECT_EQ(cf.campo, "obs");
      EXPECT_EQ(cf.valor, R"("A")");
      EXPECT_TRUE(j.reemitir) << "the other computer sends its kept edit back";
    }
  }
}
