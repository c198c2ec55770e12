// The overlay with a recording window: bounded queues under the test's clock (a full curtain
// queue waits 1 s, a notice never), a window that cannot be made drops everything and never
// runs functions, a working one shows what was asked on its own thread; the geometry table.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/relogio.hpp"
#include "imaging/aviso_tela.hpp"
#include "tests/apoio/processo.hpp"

using namespace std::chrono_literals;

namespace {

class JanelaGravada final : public AvisoJanela {
 public:
  struct Estado {
    std::mutex m;
    std::condition_variable cv;
    bool solta = false;  // criar returns once the test lets it
    bool cria = true;
    std::vector<std::string> ev;
    AvisoPedido ultimo;
    std::thread::id linha;
  };
  explicit JanelaGravada(std::shared_ptr<Estado> e) : e_(std::move(e)) {}
  bool criar() override {
    std::unique_lock g(e_->m);
    e_->cv.wait(g, [&] { return e_->solta; });
    e_->linha = std::this_thread::get_id();
    return e_->cria;
  }
  void mostrar(const AvisoPedido& p) override {
    std::lock_guard g(e_->m);
    e_->ev.push_back(p.cortina ? "cortina" : "aviso");
    e_->ultimo = p;
  }
  void esconder() override {
    std::lock_guard g(e_->m);
    e_->ev.push_back("esconder");
  }
  void bombear() override {}
  AvisoRet telaVirtual() override { return {-1920, 0, 4480, 1440}; }

 private:
  std::shared_ptr<Estado> e_;
};

// The test's clock, moved only by the callers' waits.
struct Relogio {
  std::atomic<long long> ms{0};
  Relogio() {
    relogio::definir([this] { return relogio::Instante{} + std::chrono::milliseconds(ms.load()); });
  }
  ~Relogio() { relogio::definir({}); }
  std::function<void(std::chrono::milliseconds)> dormir() {
    return [this](std::chrono::milliseconds d) { ms += d.count(); };
  }
};

// Runs the call while moving the test's clock on by steps of 100 ms; the clock's advance before
// it gave up is kept in passou.
template <class F>
bool aoPassarDoTempo(Relogio& r, F f, long long& passou) {
  long long antes = r.ms;
  auto fut = std::async(std::launch::async, f);
  while (fut.wait_for(1ms) != std::future_status::ready) r.ms += 100;
  bool v = fut.get();
  passou = r.ms - antes;
  return v;
}

struct Montagem {
  Relogio r;
  std::shared_ptr<JanelaGravada::Estado> e = std::make_shared<JanelaGravada::Estado>();
  AvisoTela a{std::make_unique<JanelaGravada>(e), r.dormir()};
  void soltar(bool cria) {
    {
      std::lock_guard g(e->m);
      e->solta = true;
      e->cria = cria;
    }
    e->cv.notify_all();
  }
  std::vector<std::string> eventos() {
    std::lock_guard g(e->m);
    return e->ev;
  }
};

TEST(AvisoTela, FilasCheiasEJanelaQueNaoSeCria) {
  Montagem m;
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(m.a.cortinaNaTela("Tavik\nespere", 144, i)) << i;
  EXPECT_EQ(m.r.ms, 16 * 120);  // each only the 120 ms after queuing
  long long passou = 0;
  EXPECT_FALSE(aoPassarDoTempo(m.r, [&] { return m.a.cortinaNaTela("Tavik\nespere", 144, 17); }, passou));
  EXPECT_GE(passou, 1000 + 120);
  long long antes = m.r.ms;
  EXPECT_FALSE(m.a.avisoNaTela("passo", 0, 0, 800, 600, 96));
  EXPECT_EQ(m.r.ms, antes);  // a notice never waits

  // the window cannot be made: the queue is drained and nothing is shown
  m.soltar(false);
  ASSERT_TRUE(apoio::esperar([&] { return m.a.avisoNaTela("passo", 0, 0, 800, 600, 96); }, 5s));
  std::atomic<int> rodou{0};
  // queued, never run: given up after its 2 s of waiting for the end; with the queue full
  // (8 waiting) after its 2 s of queuing
  for (int i = 0; i < 9; ++i) {
    EXPECT_FALSE(aoPassarDoTempo(m.r, [&] { return m.a.avisoNaLinha([&] { ++rodou; }); }, passou)) << i;
    EXPECT_GE(passou, 2000) << i;
  }
  EXPECT_EQ(rodou, 0);
  EXPECT_TRUE(m.eventos().empty());
}

TEST(AvisoTela, JanelaMostraCortinaAvisoERodaFuncoesNaSuaLinha) {
  Montagem m;
  m.soltar(true);
  ASSERT_TRUE(m.a.cortinaNaTela("Tavik\nespere", 0, 150));
  ASSERT_TRUE(apoio::esperar([&] { return m.eventos().size() == 1; }, 5s));
  {
    std::lock_guard g(m.e->m);
    EXPECT_EQ(m.e->ultimo.x, -1920);
    EXPECT_EQ(m.e->ultimo.l, 4480);
    EXPECT_EQ(m.e->ultimo.a, 1440);
    EXPECT_EQ(m.e->ultimo.dpi, 96);
    EXPECT_EQ(m.e->ultimo.prog, 150);
  }
  EXPECT_EQ(m.a.pintura().texto, "Tavik\nespere");
  std::thread::id onde;
  EXPECT_TRUE(m.a.avisoNaLinha([&] { onde = std::this_thread::get_id(); }));
  {
    std::lock_guard g(m.e->m);
    EXPECT_EQ(onde, m.e->linha);
  }
  EXPECT_NE(onde, std::this_thread::get_id());
  // the notice replaces the curtain; hiding either hides the window
  ASSERT_TRUE(m.a.avisoNaTela("Tavik · passo 1 de 5\nClique na aba Paciente", 100, 40, 2560, 1334, 144));
  ASSERT_TRUE(m.a.cortinaNaTela("", 0, -1));
  ASSERT_TRUE(apoio::esperar([&] { return m.eventos().size() == 3; }, 5s));
  EXPECT_EQ(m.eventos(), (std::vector<std::string>{"cortina", "aviso", "esconder"}));
  EXPECT_FALSE(m.a.pintura().cortina);
}

TEST(AvisoTela, Geometria) {
  struct Caso {
    int x, y, larg, alt, dpi;
    std::string texto;
    int ex, ey, el, ea;
  };
  for (Caso c : {Caso{100, 40, 2560, 1334, 144, "a", 100 + 2560 - 510 - 36, 40 + 1334 - 177 - 135, 510, 177},
                 Caso{0, 0, 300, 400, 96, "a", 300 - 260 - 24, 400 - 118 - 90, 260, 118},
                 Caso{0, 0, 800, 600, 0, "a", 800 - 340 - 24, 600 - 118 - 90, 340, 118},
                 Caso{0, 0, 800, 600, 96, "", 0, 0, 0, 0}, Caso{5, 5, 0, 600, 96, "a", 0, 0, 0, 0}}) {
    AvisoPedido p = avisoCaixa(c.texto, c.x, c.y, c.larg, c.alt, c.dpi);
    EXPECT_EQ((std::vector<int>{p.x, p.y, p.l, p.a}), (std::vector<int>{c.ex, c.ey, c.el, c.ea}))
        << c.larg << "x" << c.alt << "@" << c.dpi;
  }
  const AvisoRet tela{0, 0, 1920, 1080};
  auto cheia = cortinaDesenho(tela, 96, 150);
  ASSERT_TRUE(cheia.barra && cheia.trilho);
  EXPECT_EQ(*cheia.barra, *cheia.trilho);
  EXPECT_EQ(*cheia.trilho, (AvisoRet{640, 540 + 84, 1280, 540 + 92}));
  EXPECT_EQ(cortinaDesenho(tela, 96, 50).barra->r, 640 + 320);
  EXPECT_FALSE(cortinaDesenho(tela, 96, -1).trilho);
  EXPECT_EQ(cortinaDesenho(tela, 0, -1).titulo, (AvisoRet{0, 480, 1920, 540}));
  EXPECT_EQ(cortinaDesenho(tela, 192, -1).subtitulo, (AvisoRet{0, 568, 1920, 660}));
  EXPECT_EQ(avisoPartes("Título\ncorpo\nmais"), (std::pair<std::string, std::string>{"Título", "corpo\nmais"}));
  EXPECT_EQ(avisoPartes("só corpo"), (std::pair<std::string, std::string>{"", "só corpo"}));
}

}  // namespace
