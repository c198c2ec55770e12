// The NanoPix automation and its teaching against the scripted screen: the clicks land on the
// exact screen points, the record number is typed, the waits are NanoPix's, and every refusal
// comes before the click it protects; teaching writes the points and label pictures it saw.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "base/json.hpp"
#include "imaging/nanopix_cliques.hpp"
#include "imaging/nanopix_imagem.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/imaging/apoio_servir.hpp"
#include "tests/imaging/apoio_telas.hpp"
#include "tests/imaging/tela_roteirizada.hpp"

namespace {

using apoio::TelaRoteirizada;

// Runs the clicking and teaching code on a scripted screen with its own clock, which logs clicks,
// typing, waits, locks and screenshots as events. The first tests click at stored points and check
// where each refusal stops the sequence. A fixture then teaches the five steps through the routes,
// with the screen layer and data folder swapped for the test's own. Another finds the labels in a
// drawn picture, and the last test looks up the record number that gets typed. The basic
// configuration is the factory one with its factory mark removed, so it is treated as taught.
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

// A "dormir" event carries its milliseconds in x, so this is the list of pauses in the order they
// were made.
std::vector<int> esperas(TelaRoteirizada& t) {
  std::vector<int> r;
  for (auto& e : t.deTipo("dormir")) r.push_back(e.x);
  return r;
}

// Stored points are relative to the window's corner. With the window at (100, 40), a point (494,
// 75) is clicked at (594, 115). The list must not be empty, because its last point is repeated.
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
    // False means that the stored points were used, and true that the labels were found on the
    // screen.
    EXPECT_FALSE(*r);
    EXPECT_EQ(cliquesNaTela(t), naTela(cfg.pontos, t.nanopix));
    ASSERT_EQ(t.deTipo("digitar").size(), 1u);
    EXPECT_EQ(t.deTipo("digitar")[0].texto, "12-a.B_");
    // The complete list of pauses is fixed, so a pause added, dropped or moved fails here. A
    // NanoPix that has just been opened gets 3000 ms more before everything else.
    std::vector<int> esperado{300, 600, 200, 200, 1200, 1200, 1500, 0};
    if (recemAberto) esperado.insert(esperado.begin(), 3000);
    EXPECT_EQ(esperas(t), esperado);
    // the lock goes on before the first click and stays on, with the curtain in sixths
    auto ev = t.eventos();
    auto primeiro = [&](const char* tipo) {
      // A type that never occurs gives the length of the log, so a missing lock compares as later
      // than the first click and fails.
      return std::ranges::find_if(ev, [&](auto& e) { return e.tipo == tipo; }) - ev.begin();
    };
    EXPECT_LT(primeiro("travar"), primeiro("clique"));
    EXPECT_EQ(ev.back().tipo, "aguardar");
    // Success leaves the lock on as it returns, whereas a failure releases it.
    EXPECT_TRUE(t.deTipo("liberar").empty());
    EXPECT_EQ(t.deTipo("etapa").size(), 6u);
    EXPECT_EQ(t.deTipo("etapa").back().x, 6);
    EXPECT_TRUE(t.deTipo("captura").empty());  // no label pictures: no screenshot
  }
}

TEST(NanoPixCliques, RecusasAntesDoCliqueQueProtegem) {
  struct Caso {
    const char* nome;
    // Spoils one thing in the screen, the configuration or the record number, just before the run.
    std::function<void(TelaRoteirizada&, NpCliquesCfg&, std::string& ficha)> preparar;
    std::string erro;  // empty: success
    // Clicks already made when the run ended, including the one during which the trouble began.
    size_t cliques;
    // Tells on which side of the lock the refusal falls. Record number, points, screen scale,
    // missing window and refused foreground are settled before it, and so is the factory size. The
    // size of a taught window is judged with the lock already on, but still before any click.
    bool travou;
  };
  const std::string menor =
      "a janela do NanoPix está de outro tamanho que quando o Tavik aprendeu onde clicar; deixe o NanoPix maximizado, "
      "como no ensino (ou ensine de novo em Configurações → Radiografias do sensor)";
  const std::string fabrica =
      "esta tela é diferente da usada nas posições que vêm no Tavik; ensine uma vez onde clicar em Configurações → "
      "Radiografias do sensor";
  // Taught positions bear a window 8 pixels narrower and refuse 9. The factory ones already refuse
  // a width of 2559, while a height of 1330 in place of 1334 passes.
  std::vector<Caso> casos{
      {"Esc durante o segundo clique",
       [](TelaRoteirizada& t, NpCliquesCfg&, std::string&) {
         // Once set, Esc stays set. The second click still goes out, and the third is the one
         // prevented.
         t.antesDoClique = [&t](int n) { t.esc = t.esc || n == 2; };
       },
       "a pessoa apertou Esc; parei de clicar", 2, true},
      {"outra janela antes de um clique",
       [](TelaRoteirizada& t, NpCliquesCfg&, std::string&) {
         // The window changes while the third click is under way, so three clicks are counted and
         // the fourth is refused.
         t.antesDoClique = [&t](int n) {
           if (n == 3) t.naFrenteAgora = TelaRoteirizada::kOutra;
         };
       },
       "outra janela ficou na frente do NanoPix; parei para não clicar no lugar errado", 3, true},
      {"outra janela antes de digitar",
       [](TelaRoteirizada& t, NpCliquesCfg&, std::string&) {
         // After the second click, in the search box, the next action is typing. The same
         // intrusion is therefore reported as a risk of writing in the wrong place, and nothing
         // may be typed.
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
    // Success is turned into an empty text, so one comparison covers both outcomes.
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
  // A pause begun just before the 5 s are over can still run its 400 ms, hence the upper bound of
  // 5400. The time is the scripted screen's, not real time.
  EXPECT_LE(t.ms(), 5400);
  // Without a screen layer the call must answer with an error and not touch the pointer.
  EXPECT_EQ(npIrParaCapturar(nullptr, "1", false, ensinada()).error().msg, "só no Windows");
}

}  // namespace

namespace {

using apoio::Servido;
using apoio::servir;

// The routes in process with the scripted screen as the screen layer and a data folder of its own.
class Ensino : public ::testing::Test {
 protected:
  // Points the global hooks at this test's own folder and screen, and registers the routes on a
  // router in the same process. The previous data folder hook is kept, so that TearDown can put it
  // back.
  void SetUp() override {
    pasta = apoio::pastaTemporaria("np-ensino");
    antes = gancho::pastaDados;
    gancho::pastaDados = [p = pasta] { return p; };
    tela = std::make_shared<TelaRoteirizada>();
    // The window stands away from the screen's corner, so a screen position saved in place of one
    // relative to the window would come out different.
    tela->nanopix = {TelaRoteirizada::kNanoPix, 100, 40, 800, 600};
    // each picture a different grey, so that the file shows which step's picture each label came from
    tela->retrato = [this] {
      // The first picture is filled with 40, the second with 80 and the third with 120. Past the
      // sixth, the value would wrap around in its 8 bits.
      std::uint8_t v = std::uint8_t(40 * ++retratos);
      return ImagemRGBA{800, 600, std::vector<std::uint8_t>(800 * 600 * 4, v)};
    };
    npDefinirTela(tela);
    nanopixCliquesRotas(r);
  }
  // The hooks are global and outlive the test. Left alone, they would lead the next test to this
  // screen and to a folder that has been removed.
  void TearDown() override {
    npDefinirTela(nullptr);
    tela.reset();
    gancho::pastaDados = antes;
    std::filesystem::remove_all(pasta);
  }
  // The person's click is queued at the current scripted time before the request, because the
  // request doesn't return until the step ends. Without a point nobody clicks, and the step runs
  // into its time limit or another refusal.
  Servido passo(int n, std::optional<NpPonto> clique) {
    if (clique) tela->cliquesDoUsuario.push_back({tela->ms(), *clique});
    return servir(r, "/sensor/nanopix/ensinar", "{\"passo\": " + std::to_string(n) + "}");
  }

  std::string pasta;
  std::function<std::string()> antes;
  std::shared_ptr<TelaRoteirizada> tela;
  int retratos = 0;
  Roteador r;
};

TEST_F(Ensino, CincoPassosGravamPontosTamanhoDpiERotulos) {
  const std::vector<NpPonto> pts{{200, 40}, {100, 150}, {100, 180}, {350, 250}, {330, 50}};
  auto s0 = passo(0, pts[0]);
  EXPECT_EQ(s0.status, 200);
  EXPECT_EQ(s0.corpo, (json{{"ok", true}, {"x", 200}, {"y", 40}}));
  // Jumping ahead is refused but doesn't undo step 0: the loop below goes on with step 1.
  auto fora = passo(2, std::nullopt);
  EXPECT_EQ(fora.status, 409);
  EXPECT_EQ(fora.corpo, (json{{"erro", "comece pelo primeiro passo"}}));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(passo(i, pts[i]).status, 200) << i;
  auto fim = passo(4, pts[4]);
  ASSERT_EQ(fim.status, 200) << fim.corpo;
  EXPECT_EQ(fim.corpo["fim"], true);

  auto c = lerNpCliques();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->pontos, pts);
  EXPECT_EQ(c->larg, 800);
  EXPECT_EQ(c->alt, 600);
  EXPECT_EQ(c->dpi, 144);
  EXPECT_EQ(c->em, fim.corpo["em"]);
  EXPECT_FALSE(c->padrao || c->desligado || c->imagemOk || c->semImagem);
  // "Paciente" from step 0's picture, "Pesquisar" from step 2's, "Capturar" and "Paciente" from step 4's
  ASSERT_EQ(c->recortes.size(), 4u);
  // The first label has the grey of the first picture, the second that of the second, and the last
  // two share the third picture.
  const std::uint8_t cinzas[] = {40, 80, 120, 120};
  for (int i = 0; i < 4; ++i) {
    auto img = npRecorteImg(c->recortes[i].png);
    ASSERT_TRUE(img) << i;
    EXPECT_EQ(img->px, std::vector<std::uint8_t>(img->px.size(), cinzas[i])) << i;
  }
  // Steps 1 and 3 take no picture, so five steps make three.
  EXPECT_EQ(retratos, 3);
  // One beep for each accepted step. The refused step 2 made none.
  EXPECT_EQ(tela->deTipo("bip").size(), 5u);
  auto avisos = tela->deTipo("aviso");
  ASSERT_FALSE(avisos.empty());
  EXPECT_EQ(avisos.front().texto, "Tavik · passo 1 de 5\nClique na aba Paciente");
  EXPECT_EQ(avisos.back().texto, "");
  auto estado = npEstado();
  EXPECT_EQ(estado["ensinado"], true);
  EXPECT_EQ(estado["imagem"], true);
  EXPECT_EQ(estado["pode"], true);
}

TEST_F(Ensino, PrazoCancelamentoEPassoSimultaneo) {
  // no click for 90 s
  long long inicio = tela->ms();
  auto r1 = passo(0, std::nullopt);
  EXPECT_EQ(r1.status, 408);
  EXPECT_EQ(r1.corpo, (json{{"erro", "Não vi o clique no NanoPix. Toque em Começar de novo."}}));
  // The 90 s pass on the scripted clock, so the test doesn't really wait for them.
  EXPECT_GE(tela->ms() - inicio, 90000);
  EXPECT_LE(tela->ms() - inicio, 90000 + 300 + 15);

  // the stop route while a step waits; a second step meanwhile finds the click lock taken
  long long marcado = -1;
  Servido segundo{};
  // Runs inside the waiting step, on the same thread. The first step used up about 90 s, so 100 s
  // after the start falls within the second step's wait. The mark makes the two requests go out
  // just once.
  tela->aCadaEspera = [&](long long ms) {
    if (marcado >= 0 || ms < inicio + 100000) return;
    // It must be answered at once instead of waiting for the click lock, since the step holding
    // that lock can't go on until this call returns.
    segundo = servir(r, "/sensor/nanopix/ensinar", "{\"passo\": 0}");
    EXPECT_EQ(servir(r, "/sensor/nanopix/ensinar-parar", "").status, 200);
    marcado = ms;
  };
  auto r2 = passo(0, std::nullopt);
  EXPECT_EQ(r2.status, 409);
  EXPECT_EQ(r2.corpo, (json{{"erro", "Cancelado."}}));
  // The waiting step has to notice the stop within 15 ms of scripted time.
  EXPECT_LE(tela->ms() - marcado, 15);
  EXPECT_EQ(segundo.status, 409);
  EXPECT_EQ(segundo.corpo, (json{{"erro", "o Tavik já está esperando um clique no NanoPix"}}));
  // Neither the timed-out step nor the cancelled one may leave a positions file behind.
  EXPECT_FALSE(std::filesystem::exists(arqNpCliques()));

  // no NanoPix open
  tela->aCadaEspera = nullptr;
  tela->temJanela = false;
  auto r3 = passo(0, std::nullopt);
  EXPECT_EQ(r3.status, 409);
  EXPECT_EQ(r3.corpo, (json{{"erro", "Abra o NanoPix (de preferência maximizado) e toque em Começar de novo."}}));
}

}  // namespace

namespace {

// NanoPix maximised at 144 DPI with its labels away from the taught points.
class PorRotulos : public ::testing::Test {
 protected:
  // Draws the screen once for all the tests of the suite, which share the picture and the table of
  // label positions. Each line of the text file has a label's name and its x and y within the
  // picture.
  static void SetUpTestSuite() {
    pasta = new std::string(apoio::pastaTemporaria("np-por-rotulos"));
    auto s = apoio::desenharTelas(*pasta, "nanopix");
    ASSERT_EQ(s.status, 0) << s.texto;
    tela = new ImagemCinza(apoio::lerPgm(*pasta + "/nanopix.pgm"));
    colorida = new ImagemRGBA(apoio::rgbaDe(*tela));
    std::istringstream f(apoio::lerTudo(*pasta + "/nanopix.txt"));
    std::string nome;
    NpPonto p;
    while (f >> nome >> p.x >> p.y) ancoras[nome] = p;
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*pasta);
    delete pasta;
    delete tela;
    delete colorida;
  }
  // Adds four label pictures, cut from the drawn screen, to the taught points. Their order is the
  // one that teaching stores, with "Paciente" first and again last.
  static NpCliquesCfg comRotulos() {
    NpCliquesCfg c = ensinada();
    for (const char* n : {"Paciente", "Pesquisar", "Capturar", "Paciente"}) {
      auto r = npRecortar(*tela, ancoras[n], 144, {});
      EXPECT_TRUE(r) << n;
      // An empty picture takes the place of a failed cut, so the later ones keep their positions
      // in the list.
      c.recortes.push_back(r.value_or(NpRecorte{}));
    }
    return c;
  }
  static inline std::string* pasta;
  static inline ImagemCinza* tela;
  static inline ImagemRGBA* colorida;
  static inline std::map<std::string, NpPonto> ancoras;
};

TEST_F(PorRotulos, CliquesOndeOsRotulosEstao) {
  TelaRoteirizada t;
  t.retrato = [] { return *colorida; };
  auto r = npIrParaCapturar(&t, "321", false, comRotulos());
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_TRUE(*r);
  auto c = cliquesNaTela(t);
  ASSERT_EQ(c.size(), 6u);
  auto perto = [&](NpPonto clique, const char* rotulo) {
    NpPonto a = ancoras[rotulo];
    // The click is in screen coordinates and the label's position in window ones, so the window's
    // corner is taken off before comparing.
    EXPECT_NEAR(clique.x - t.nanopix.x, a.x, 2) << rotulo;
    EXPECT_NEAR(clique.y - t.nanopix.y, a.y, 2) << rotulo;
  };
  perto(c[0], "Paciente");
  perto(c[2], "Pesquisar");
  perto(c[4], "Capturar");
  EXPECT_EQ(c[5], c[4]);
  // the search box and the list row keep their taught offsets to "Pesquisar" (the box at least
  // 25 units to its left, the row at most 120 to its right; 144 DPI, scale 1)
  EXPECT_EQ(c[1], (NpPonto{c[2].x - 37, c[2].y - 48}));
  // At 144 DPI a unit is 1.5 pixels. The taught row lies 548 pixels right of "Pesquisar" (757 −
  // 209), which the limit of 120 units cuts to 180, and 116 below it (417 − 301). The box lies
  // just 1 pixel to the left (208 − 209), so the minimum of 25 units, 37.5 cut to 37, applies,
  // while its 48 upwards (253 − 301) stay.
  EXPECT_EQ(c[3], (NpPonto{c[2].x + 180, c[2].y + 116}));
  EXPECT_EQ(t.deTipo("digitar").at(0).texto, "321");
  EXPECT_EQ(esperas(t), (std::vector<int>{300, 600, 200, 200, 1200, 1200, 1500, 0}));
  // Finding the labels takes two screenshots. When they are absent, the run stops at one and falls
  // back on the points.
  EXPECT_EQ(t.deTipo("captura").size(), 2u);
}

TEST_F(PorRotulos, SemRotulosNaTelaOuRecusadosValemOsPontos) {
  struct Caso {
    const char* nome;
    bool semImagem;
    size_t capturas;
  };
  for (Caso caso : {Caso{"rótulos ausentes", false, 1}, Caso{"semImagem", true, 0}}) {
    SCOPED_TRACE(caso.nome);
    TelaRoteirizada t;
    // An even grey of the full window size, in which no label can be found.
    t.retrato = [] { return ImagemRGBA{2560, 1334, std::vector<std::uint8_t>(2560 * 1334 * 4, 200)}; };
    NpCliquesCfg cfg = comRotulos();
    // The label pictures stay in the configuration, so it is this switch alone that keeps the
    // screenshot from being taken.
    cfg.semImagem = caso.semImagem;
    auto r = npIrParaCapturar(&t, "321", false, cfg);
    ASSERT_TRUE(r) << r.error().msg;
    EXPECT_FALSE(*r);
    EXPECT_EQ(cliquesNaTela(t), naTela(cfg.pontos, t.nanopix));
    EXPECT_EQ(t.deTipo("captura").size(), caso.capturas);
  }
}

}  // namespace

namespace {

// A known ID decides alone: P5 has no record number, so the answer is empty even though the name
// given belongs to P1. An unknown or missing ID falls back on the name, compared without case,
// accents or punctuation and in either order, so "silva, ana" finds P1. "Bia Souza" fits two
// patients and gives nothing, as does a partial name or one made only of punctuation.
TEST(NanoPixFicha, PeloIdOuPeloNomeUnico) {
  npIndice ind;
  auto pac = [&](std::string id, std::string ficha, std::string nome, std::string inv) {
    npPac p;
    p.ID = id, p.Ficha = ficha, p.Nome = nome, p.Inv = inv;
    ind.pacs[id] = p;
  };
  pac("P1", "11", "Ana Silva", "Silva Ana");
  pac("P2", "22", "João D'Ávila", "D'Ávila João");
  pac("P3", "33", "Bia Souza", "Souza Bia");
  pac("P4", "44", "BIA  SOUZA", "Souza Bia");
  pac("P5", "", "Caio", "Caio");
  struct Caso {
    std::string numero, nome, ficha;
  };
  for (Caso c : {Caso{"P1", "", "11"}, Caso{"P5", "Ana Silva", ""}, Caso{"", "silva, ana", "11"},
                 Caso{"X9", "joão d’avila", "22"}, Caso{"", "JOAO DAVILA", "22"}, Caso{"", "Bia Souza", ""},
                 Caso{"", "Ana", ""}, Caso{"", " ,. ", ""}})
    EXPECT_EQ(npFichaDe(ind, c.numero, c.nome), c.ficha) << c.numero << " / " << c.nome;
}

}  // namespace
