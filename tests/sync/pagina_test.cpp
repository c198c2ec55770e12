// The page-edit merge with sync on: what an edit from an old copy registers for the other
// computers, read back from the sync tables the program wrote.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
