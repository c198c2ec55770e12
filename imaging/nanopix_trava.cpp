/*
 * Keeps the input lock as a small state guarded by one mutex, with a timer thread that releases it
 * when its deadline passes. Turning on, progress, the ready text and the release change the state
 * under the mutex and call the effects after letting it go. The timer starts with the first arming
 * and then sleeps between deadlines. A generation number tells it whether the deadline it slept
 * for still counts. The click wait at the end polls the button and shares no state with the lock.
 */
#include "imaging/nanopix_trava.hpp"

#include <algorithm>

#include "base/log.hpp"

using namespace std::chrono_literals;

namespace {
const char* const kTrabalhando = "Escolhendo o paciente no NanoPix. Não mexa no mouse";
const char* const kPronto =
    "Pronto: pode disparar o raio-x. O mouse volta quando a radiografia chegar ao Tavik · Esc libera agora";
}  // namespace

NpTelaTrava::~NpTelaTrava() {
  // The stop reaches the timer in either of its sleeps: the condition wait takes the token itself,
  // the clock's wait gets it through the callback in relogio_.
  if (tarefa_.joinable()) {
    tarefa_.request_stop();
    tarefa_.join();
  }
}

void NpTelaTrava::armar(const relogio::Prazo& p) {
  // Ends the sleep on the old deadline. A stopped source cannot be reset, so the next sleep needs
  // a new one.
  fonte_.request_stop();
  fonte_ = std::stop_source();
  prazo_ = p;
  ++geracao_;
  if (!tarefa_.joinable()) tarefa_ = std::jthread([this](std::stop_token st) { relogio_(st); });
  mudou_.notify_all();
}

void NpTelaTrava::desarmar() {
  fonte_.request_stop();
  prazo_.reset();
  ++geracao_;
}

void NpTelaTrava::relogio_(std::stop_token st) {
  std::unique_lock g(trava_);
  for (;;) {
    if (!mudou_.wait(g, st, [&] { return prazo_.has_value(); })) return;
    relogio::Prazo p = *prazo_;
    auto geracao = geracao_;
    // The copy shares its stop state with fonte_, so armar and desarmar can end this sleep
    // although the mutex is free.
    std::stop_source fonte = fonte_;
    g.unlock();
    bool chegou;
    {
      std::stop_callback parar(st, [&fonte] { fonte.request_stop(); });
      chegou = relogio::esperar(p, fonte.get_token());
    }
    g.lock();
    if (st.stop_requested()) return;
    // A 60 s sleep of generation 1 may run out just as aguardar arms generation 2; 1 no longer
    // matches, so the loop goes on to the new deadline instead of releasing.
    if (chegou && geracao == geracao_) {
      prazo_.reset();
      // liberar takes trava_ itself, and the mutex is not recursive.
      g.unlock();
      liberar();
      g.lock();
    }
  }
}

void NpTelaTrava::cortina(int prog, const std::string& texto) {
  int dpi;
  {
    std::lock_guard g(trava_);
    dpi = dpiCortina_;
    progresso_ = prog;
    cortinaVisivel_ = true;
  }
  efeitos_.cortina("Tavik · preparando a radiografia\n" + texto, dpi, prog);
}

void NpTelaTrava::travar(int dpiJanela) {
  auto prazo = relogio::prazo(60s);
  {
    std::lock_guard g(trava_);
    dpiCortina_ = dpiJanela;
    travado_ = true;
    parou_ = false;
    armar(prazo);
  }
  cortina(0, kTrabalhando);
  efeitos_.ganchos(true);
  efeitos_.esconderPonteiros();
}

void NpTelaTrava::aguardar() {
  bool era;
  auto prazo = relogio::prazo(180s);
  {
    std::lock_guard g(trava_);
    era = travado_;
    // A lock already released by Esc or by time is not revived: no new deadline and no ready text.
    if (era) armar(prazo);
  }
  if (era) cortina(100, kPronto);
}

void NpTelaTrava::etapa(int i, int n) {
  bool era;
  {
    std::lock_guard g(trava_);
    era = travado_;
  }
  if (era && n > 0) cortina(i * 100 / n, kTrabalhando);
}

void NpTelaTrava::liberar() {
  bool era;
  {
    std::lock_guard g(trava_);
    era = travado_;
    // Cleared under the mutex, so of two releases at once only one finds era true and undoes the
    // effects.
    travado_ = false;
    cortinaVisivel_ = false;
    desarmar();
  }
  if (!era) return;
  efeitos_.restaurarPonteiros();
  efeitos_.ganchos(false);
  efeitos_.cortina("", 0, -1);
}

void NpTelaTrava::liberarEsc() {
  {
    std::lock_guard g(trava_);
    parou_ = true;
  }
  liberar();
}

bool NpTelaTrava::parou() {
  std::lock_guard g(trava_);
  return parou_;
}

bool NpTelaTrava::travado() {
  std::lock_guard g(trava_);
  return travado_;
}

std::optional<ImagemRGBA> NpTelaTrava::captura(const std::function<std::optional<ImagemRGBA>()>& daJanela,
                                               const std::function<std::optional<ImagemRGBA>()>& daTela,
                                               const std::function<void(std::chrono::milliseconds)>& dormir) {
  if (auto img = daJanela()) {
    if (npDesenhada(*img)) return img;
    logar("nanopix: a janela não se desenhou na memória; olho a tela por um instante");
  }
  int prog;
  bool visivel;
  {
    std::lock_guard g(trava_);
    prog = progresso_;
    visivel = cortinaVisivel_;
  }
  if (!visivel) return daTela();
  efeitos_.cortina("", 0, -1);
  dormir(150ms);
  auto img = daTela();
  cortina(prog, kTrabalhando);
  return img;
}

bool npDesenhada(const ImagemRGBA& img) {
  int menor = 765, maior = 0;
  // 388 bytes are 97 pixels of 4 bytes. An empty picture leaves 0 - 765, which counts as not
  // drawn.
  for (std::size_t i = 0; i + 3 <= img.px.size(); i += 388) {
    int s = img.px[i] + img.px[i + 1] + img.px[i + 2];
    menor = std::min(menor, s);
    maior = std::max(maior, s);
  }
  return maior - menor > 30;
}

void NpParada::parar() {
  // The flag goes first, so that a wait woken by the next line already finds it set.
  parada_ = true;
  relogio::acordarEsperas();
}

void NpMouse::dormir(std::chrono::milliseconds d, const std::function<bool()>& parar) {
  relogio::esperar(relogio::prazo(d), {}, parar);
}

std::optional<NpCliqueVisto> npEsperarClique(NpMouse& m, relogio::Instante prazo, const std::function<bool()>& parar) {
  bool antes = m.botaoEsquerdo();
  while (relogio::agoraSistema() < prazo) {
    if (parar()) break;
    m.dormir(15ms, parar);
    bool agora = m.botaoEsquerdo();
    // A press outside the window is used up too: antes becomes true, and the button must be let go
    // before another press counts.
    if (agora && !antes)
      if (auto c = m.noNanoPix(); c && c->x >= 0 && c->y >= 0 && c->x < c->larg && c->y < c->alt) return c;
    antes = agora;
  }
  return std::nullopt;
}
