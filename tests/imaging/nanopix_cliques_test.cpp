// The NanoPix automation and its teaching against the scripted screen: the clicks land on the
// exact screen points, the record number is typed, the waits are NanoPix's, and every refusal
// comes before the click it protects; teaching writes the points and label pictures it saw.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.hpp"
#include "imaging/nanopix_cliques.hpp"
#include "shell/ganchos.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/imaging/tela_roteirizada.hpp"

namespace {

using apoio::TelaRoteirizada;

NpCliquesCfg ensinada() {
  NpCliquesCfg c = npCfgFabrica();
  c.padrao = false;
  return c;
}

std::vector<NpPonto> cliquesNaTela(TelaRoteirizada& t) {
  std::vector<NpPonto> r;
  for (auto& e : t.deTipo("clique")) r.push_back({e.x, e.y});
  return r;
}

std::vector<int> esperas(TelaRoteirizada& t) {
  std::vector<int> r;
  for (auto& e : t.deTipo("dormir")) r.push_back(e.x);
  return r;
}

std::vector<NpPonto> naTela(const std::vector<NpPonto>& ps, const NpJanelaVista& j) {
  std::vector<NpPonto> r;
  for (NpPonto p : ps) r.push_back({j.x + p.x, j.y + p.y});
  r.push_back(r.back());  // "Capturar" twice
  return r;
}

TEST(NanoPixCliques, PontosEnsinadosSelecionamOPaciente) {
  for (bool recemAberto : {false, true}) {
    TelaRoteirizada t;
    NpCliquesCfg cfg = ensinada();
    auto r = npIrParaCapturar(&t, "12-a.B_", recemAberto, cfg);
    ASSERT_TRUE(r) << r.error().msg;
    EXPECT_FALSE(*r);
    EXPECT_EQ(cliquesNaTela(t), naTela(cfg.pontos, t.nanopix));
    ASSERT_EQ(t.deTipo("digitar").size(), 1u);
    EXPECT_EQ(t.deTipo("digitar")[0].texto, "12-a.B_");
    std::vector<int> esperado{300, 600, 200, 200, 1200, 1200, 1500, 0};
    if (recemAberto) esperado.insert(esperado.begin(), 3000);
    EXPECT_EQ(esperas(t), esperado);
    // the lock goes on before the first click and stays on, with the curtain in sixths
    auto ev = t.eventos();
    auto primeiro = [&](const char* tipo) {
      return std::ranges::find_if(ev, [&](auto& e) { return e.tipo == tipo; }) - ev.begin();
    };
    EXPECT_LT(primeiro("travar"), primeiro("clique"));
    EXPECT_EQ(ev.back().tipo, "aguardar");
    EXPECT_TRUE(t.deTipo("liberar").empty());
    EXPECT_EQ(t.deTipo("etapa").size(), 6u);
    EXPECT_EQ(t.deTipo("etapa").back().x, 6);
    EXPECT_TRUE(t.deTipo("captura").empty());  // no label pictures: no screenshot
  }
}

TEST(NanoPixCliques, RecusasAntesDoCliqueQueProtegem) {
  struct Caso {
    const char* nome;
    std::function<void(TelaRoteirizada&, NpCliquesCfg&, std::string& ficha)> preparar;
    std::string erro;  // empty: success
    size_t cliques;
    bool travou;
  };
  const std::string menor =
      "a janela do NanoPix está de outro tamanho que quando o Tavik aprendeu onde clicar; deixe o NanoPix maximizado, "
      "como no ensino (ou ensine de novo em Configurações → Radiografias do sensor)";
  const std::string fabrica =
      "esta tela é diferente da usada nas posições que vêm no Tavik; ensine uma vez onde clicar em Configurações → "
      "Radiografias do sensor";
  std::vector<Caso> casos{
      {"Esc durante o segundo clique",
       [](TelaRoteirizada& t, NpCliquesCfg&, std::string&) {
         t.antesDoClique = [&t](int n) { t.esc = t.esc || n == 2; };
       },
       "a pessoa apertou Esc; parei de clicar", 2, true},
      {"outra janela antes de um clique",
       [](TelaRoteirizada& t, NpCliquesCfg&, std::string&) {
         t.antesDoClique = [&t](int n) {
           if (n == 3) t.naFrenteAgora = TelaRoteirizada::kOutra;
         };
       },
       "outra janela ficou na frente do NanoPix; parei para não clicar no lugar errado", 3, true},
      {"outra janela antes de digitar",
       [](TelaRoteirizada& t, NpCliquesCfg&, std::string&) {
         t.antesDoClique = [&t](int n) {
           if (n == 2) t.naFrenteAgora = TelaRoteirizada::kOutra;
         };
       },
       "outra janela ficou na frente do NanoPix; parei para não escrever no lugar errado", 2, true},
      {"9 pixels mais estreita", [](TelaRoteirizada& t, NpCliquesCfg&, std::string&) { t.nanopix.larg -= 9; }, menor,
       0, true},
      {"8 pixels mais estreita", [](TelaRoteirizada& t, NpCliquesCfg&, std::string&) { t.nanopix.larg -= 8; }, "", 6,
       true},
      {"fábrica em 2559",
       [](TelaRoteirizada& t, NpCliquesCfg& c, std::string&) {
         c = npCfgFabrica();
         t.nanopix.larg = 2559;
       },
       fabrica, 0, false},
      {"fábrica em 2560 × 1330",
       [](TelaRoteirizada& t, NpCliquesCfg& c, std::string&) {
         c = npCfgFabrica();
         t.nanopix.alt = 1330;
       },
       "", 6, true},
      {"escala mudou", [](TelaRoteirizada& t, NpCliquesCfg&, std::string&) { t.dpiJanela = 120; },
       "a escala da tela mudou desde que o Tavik aprendeu onde clicar; ensine de novo em Configurações → Radiografias do "
       "sensor",
       0, false},
      {"ficha com espaço", [](TelaRoteirizada&, NpCliquesCfg&, std::string& f) { f = "12 3"; },
       "número do paciente no NanoPix inválido", 0, false},
      {"ficha de 41", [](TelaRoteirizada&, NpCliquesCfg&, std::string& f) { f = std::string(41, '7'); },
       "número do paciente no NanoPix inválido", 0, false},
      {"ficha de 40", [](TelaRoteirizada&, NpCliquesCfg&, std::string& f) { f = std::string(40, '7'); }, "", 6, true},
      {"sem os cinco pontos", [](TelaRoteirizada&, NpCliquesCfg& c, std::string&) { c.pontos.pop_back(); },
       "o Tavik ainda não aprendeu onde clicar no NanoPix", 0, false},
      {"sem NanoPix", [](TelaRoteirizada& t, NpCliquesCfg&, std::string&) { t.temJanela = false; },
       "não achei a janela do NanoPix aberta", 0, false},
      {"o Windows não deixa trazer para a frente",
       [](TelaRoteirizada& t, NpCliquesCfg&, std::string&) { t.frentePermitida = false; },
       "o Windows não deixou trazer o NanoPix para a frente", 0, false},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TelaRoteirizada t;
    NpCliquesCfg cfg = ensinada();
    std::string ficha = "123";
    c.preparar(t, cfg, ficha);
    auto r = npIrParaCapturar(&t, ficha, false, cfg);
    EXPECT_EQ(r ? std::string() : r.error().msg, c.erro);
    EXPECT_EQ(t.deTipo("clique").size(), c.cliques);
    EXPECT_EQ(!t.deTipo("travar").empty(), c.travou);
    // a failure after the lock went on releases it before returning
    if (!c.erro.empty() && c.travou) EXPECT_EQ(t.eventos().back().tipo, "liberar");
    if (c.erro.empty()) EXPECT_EQ(t.eventos().back().tipo, "aguardar");
  }
  // no NanoPix: the window was looked for every 400 ms for 5 s
  TelaRoteirizada t;
  t.temJanela = false;
  ASSERT_FALSE(npIrParaCapturar(&t, "1", false, ensinada()));
  EXPECT_GT(t.ms(), 5000);
  EXPECT_LE(t.ms(), 5400);
  EXPECT_EQ(npIrParaCapturar(nullptr, "1", false, ensinada()).error().msg, "só no Windows");
}

}  // namespace
