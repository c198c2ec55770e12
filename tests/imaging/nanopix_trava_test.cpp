// The input lock under the test's clock: it releases itself at 60 s, at 180 s after the clicks,
// once whoever releases it, and Esc stops the automation at its next click; the screen-copy
// fallback hides the curtain; the blank test and the click-edge rule over recorded inputs.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "imaging/nanopix_cliques.hpp"
#include "imaging/nanopix_trava.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/imaging/tela_roteirizada.hpp"

using namespace std::chrono_literals;

namespace {

// The test's clock, in seconds from a fixed moment; setting it wakes the program's waits.
class Relogio {
 public:
  Relogio() { definir(0); }
  ~Relogio() { relogio::definir({}); }
  void definir(long long s) {
    seg_ = s;
    relogio::definir([this] { return relogio::Instante{} + std::chrono::seconds(seg_.load()); });
  }
  long long seg() const { return seg_; }

 private:
  std::atomic<long long> seg_{0};
};

class Efeitos final : public NpTravaEfeitos {
 public:
  explicit Efeitos(const Relogio& r) : r_(r) {}
  struct Ev {
    std::string o;
    std::string texto;
    int dpi = 0, prog = 0;
    long long seg = 0;
  };
  std::vector<Ev> lista() {
    std::lock_guard g(m_);
    return ev_;
  }
  int quantos(const std::string& o) {
    int n = 0;
    for (auto& e : lista()) n += e.o == o;
    return n;
  }
  void esconderPonteiros() override { anotar({"esconder"}); }
  void restaurarPonteiros() override { anotar({"restaurar"}); }
  void ganchos(bool ligar) override { anotar({ligar ? "ganchos" : "semGanchos"}); }
  void cortina(const std::string& texto, int dpi, int prog) override { anotar({"cortina", texto, dpi, prog}); }

 private:
  void anotar(Ev e) {
    e.seg = r_.seg();
    std::lock_guard g(m_);
    ev_.push_back(std::move(e));
  }
  const Relogio& r_;
  std::mutex m_;
  std::vector<Ev> ev_;
};

const std::string kTitulo = "Tavik · preparando a radiografia\n";

TEST(TravaDeEntrada, LiberaSozinhaEm60sE180sDepoisDosCliques) {
  Relogio r;
  Efeitos ef(r);
  NpTelaTrava t(ef);
  t.travar(144);
  auto ev = ef.lista();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].texto, kTitulo + "Escolhendo o paciente no NanoPix. Não mexa no mouse");
  EXPECT_EQ(ev[0].dpi, 144);
  EXPECT_EQ(ev[0].prog, 0);
  EXPECT_EQ(ev[1].o, "ganchos");
  EXPECT_EQ(ev[2].o, "esconder");
  r.definir(59);
  r.definir(60);
  ASSERT_TRUE(apoio::esperar([&] { return !t.travado(); }, 5s));
  ASSERT_TRUE(apoio::esperar([&] { return ef.quantos("restaurar") == 1; }, 5s));
  for (auto& e : ef.lista())
    if (e.o == "restaurar") EXPECT_EQ(e.seg, 60);
  EXPECT_EQ(ef.lista().back().o, "cortina");
  EXPECT_EQ(ef.lista().back().prog, -1);

  // after the clicks the release moves to 180 s from then
  t.travar(120);
  t.etapa(2, 6);
  EXPECT_EQ(ef.lista().back().prog, 33);
  r.definir(90);
  t.aguardar();
  EXPECT_EQ(ef.lista().back().texto, kTitulo +
                                         "Pronto: pode disparar o raio-x. O mouse volta quando a radiografia chegar ao "
                                         "Tavik · Esc libera agora");
  EXPECT_EQ(ef.lista().back().prog, 100);
  r.definir(150);  // the first 60 s are over: nothing
  r.definir(269);
  r.definir(270);
  ASSERT_TRUE(apoio::esperar([&] { return ef.quantos("restaurar") == 2; }, 5s));
  EXPECT_EQ(ef.lista()[ef.lista().size() - 3].seg, 270);
}

TEST(TravaDeEntrada, EscLiberaUmaVezEParaOProximoClique) {
  Relogio r;
  Efeitos ef(r);
  NpTelaTrava trava(ef);
  apoio::TelaRoteirizada tela;  // its clock moves the program's from here on
  tela.antesDoClique = [&](int n) {
    if (n == 2) trava.liberarEsc();
    tela.esc = trava.parou();
  };
  NpCliquesCfg cfg = npCfgFabrica();
  cfg.padrao = false;
  trava.travar(144);
  auto res = npIrParaCapturar(&tela, "55", false, cfg);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().msg, "a pessoa apertou Esc; parei de clicar");
  EXPECT_EQ(tela.deTipo("clique").size(), 2u);
  EXPECT_TRUE(trava.parou());
  EXPECT_FALSE(trava.travado());
  trava.liberar();  // the automation's own release afterwards: nothing more
  EXPECT_EQ(ef.quantos("restaurar"), 1);
  EXPECT_EQ(ef.quantos("semGanchos"), 1);
  // a new lock forgets the Esc
  trava.travar(144);
  EXPECT_FALSE(trava.parou());
  trava.liberar();
}

TEST(TravaDeEntrada, TimerEscEPonteLiberandoJuntosLiberamUmaVez) {
  Relogio r;
  Efeitos ef(r);
  NpTelaTrava t(ef);
  for (int i = 1; i <= 20; ++i) {
    t.travar(96);
    std::atomic<bool> ja{false};
    std::jthread esc([&] {
      while (!ja) std::this_thread::yield();
      t.liberarEsc();
    });
    std::jthread ponte([&] {
      while (!ja) std::this_thread::yield();
      t.liberar();
    });
    ja = true;
    r.definir(r.seg() + 60);  // the timer fires too
    esc.join();
    ponte.join();
    ASSERT_TRUE(apoio::esperar([&] { return ef.quantos("restaurar") == i; }, 5s));
    EXPECT_EQ(ef.quantos("semGanchos"), i);
    EXPECT_FALSE(t.travado());
  }
  EXPECT_EQ(ef.quantos("restaurar"), 20);
}

TEST(TravaDeEntrada, CopiaDaTelaEscondeACortinaEAMostraDeNovo) {
  Relogio r;
  Efeitos ef(r);
  NpTelaTrava t(ef);
  ImagemRGBA lisa{100, 10, std::vector<std::uint8_t>(4000, 90)};
  ImagemRGBA desenhada = lisa;
  desenhada.px[388 * 3] = 200;
  std::vector<std::string> passos;
  auto daJanela = [&](ImagemRGBA img) {
    return [&passos, img] {
      passos.push_back("janela");
      return std::optional(img);
    };
  };
  auto daTela = [&] {
    passos.push_back("tela");
    return std::optional(desenhada);
  };
  auto dormir = [&](std::chrono::milliseconds d) { passos.push_back("dormir " + std::to_string(d.count())); };
  // a window that painted: taken as it is, no screen copy
  ASSERT_TRUE(t.captura(daJanela(desenhada), daTela, dormir));
  EXPECT_EQ(passos, (std::vector<std::string>{"janela"}));
  // a blank one under the curtain: hidden 150 ms, copied, shown again at the same progress
  t.travar(144);
  t.etapa(4, 6);
  auto antes = ef.lista().size();
  passos.clear();
  auto img = t.captura(daJanela(lisa), daTela, dormir);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->px, desenhada.px);
  EXPECT_EQ(passos, (std::vector<std::string>{"janela", "dormir 150", "tela"}));
  auto ev = ef.lista();
  ASSERT_EQ(ev.size(), antes + 2);
  EXPECT_EQ(ev[antes].texto, "");
  EXPECT_EQ(ev[antes].prog, -1);
  EXPECT_EQ(ev[antes + 1].prog, 66);
  EXPECT_EQ(ev[antes + 1].dpi, 144);
  t.liberar();
}

TEST(TravaDeEntrada, JanelaEmBrancoPelasAmostras) {
  struct Caso {
    std::size_t byte;  // the one byte changed
    int valor;
    bool desenhada;
  };
  for (Caso c : {Caso{0, 90, false}, Caso{388, 121, true}, Caso{388, 120, false}, Caso{389 + 388, 200, true},
                 Caso{4, 255, false}, Caso{3, 0, false}}) {
    ImagemRGBA img{100, 10, std::vector<std::uint8_t>(4000, 90)};
    img.px[c.byte] = std::uint8_t(c.valor);
    EXPECT_EQ(npDesenhada(img), c.desenhada) << c.byte << "=" << c.valor;
  }
}

// Recorded mouse samples: the button's state at each poll and whether a press there is inside.
class MouseGravado final : public NpMouse {
 public:
  struct Amostra {
    bool baixo;
    bool dentro;
  };
  std::vector<Amostra> amostras;
  std::size_t i = 0;
  Relogio* r = nullptr;
  bool botaoEsquerdo() override { return i < amostras.size() && amostras[i].baixo; }
  std::optional<NpCliqueVisto> noNanoPix() override {
    if (!amostras[i].dentro) return std::nullopt;
    return NpCliqueVisto{int(i), 5, 800, 600};
  }
  void dormir(std::chrono::milliseconds, const std::function<bool()>&) override {
    ++i;
    if (i >= amostras.size()) r->definir(r->seg() + 100);  // out of samples: the time is up
  }
};

TEST(TravaDeEntrada, CliqueDoUsuarioPelaBordaDoBotao) {
  Relogio rel;
  struct Caso {
    const char* nome;
    std::vector<MouseGravado::Amostra> amostras;
    std::optional<int> em;  // the sample of the click taken
  };
  const MouseGravado::Amostra solto{false, true}, dentro{true, true}, fora{true, false};
  std::vector<Caso> casos{
      {"já apertado antes", {dentro, dentro, solto, dentro}, 3},
      {"fora do NanoPix", {solto, fora, solto, dentro}, 3},
      {"segurado fora e arrastado para dentro", {solto, fora, dentro, dentro}, std::nullopt},
      {"nenhum", {solto, solto}, std::nullopt},
  };
  for (auto& c : casos) {
    MouseGravado m;
    m.amostras = c.amostras;
    m.r = &rel;
    auto r = npEsperarClique(m, relogio::agoraSistema() + 10s, [] { return false; });
    EXPECT_EQ(r ? std::optional(r->x) : std::nullopt, c.em) << c.nome;
  }
  MouseGravado m;
  m.amostras = {solto, dentro};
  m.r = &rel;
  EXPECT_FALSE(npEsperarClique(m, relogio::agoraSistema() + 10s, [] { return true; }));
  EXPECT_EQ(m.i, 0u);
}

// A mouse whose button never goes down and whose sleep is the program's own.
class MouseParado final : public NpMouse {
 public:
  std::atomic<int> olhadas = 0;
  bool botaoEsquerdo() override {
    ++olhadas;
    return false;
  }
  std::optional<NpCliqueVisto> noNanoPix() override { return std::nullopt; }
};

// Under the test's clock the sleep between looks never ends by itself: only the cancel's wake
// can end the wait.
TEST(TravaDeEntrada, CancelarAcordaAEsperaDoClique) {
  Relogio rel;
  MouseParado m;
  NpParada parada;
  std::atomic<int> perguntas = 0;
  std::atomic<bool> voltou = false;
  std::optional<NpCliqueVisto> r{NpCliqueVisto{}};
  std::jthread espera([&] {
    r = npEsperarClique(m, relogio::agoraSistema() + 10s, [&] {
      ++perguntas;
      return parada.parada();
    });
    voltou = true;
  });
  // asked once by the loop, then again by the sleep before it waits: the cancel lands in the sleep
  bool noSono = apoio::esperar([&] { return perguntas >= 2; });
  EXPECT_TRUE(noSono);
  EXPECT_FALSE(voltou);
  parada.parar();
  bool acordou = noSono && apoio::esperar([&] { return voltou.load(); });
  if (!acordou) rel.definir(100);  // lets the wait go, so that the failure does not hang
  espera.join();
  EXPECT_TRUE(acordou);
  EXPECT_FALSE(r);
  EXPECT_EQ(m.olhadas, 2);  // the first, and the one after the sleep the cancel ended
  // the next wait of the same teaching starts afresh
  parada.zerar();
  EXPECT_FALSE(parada.parada());
}

}  // namespace
