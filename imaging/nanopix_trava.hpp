#pragma once
// The input lock of the NanoPix automation: while the clicks run the user's mouse and keyboard
// are kept away, the pointers hidden and a curtain shown; it ends by the automation, by Esc, by
// the sensor bridge or by itself after 60 s (180 s once the clicks are done). The state and its
// timer live here; the system's side (pointers, input hooks, the curtain window) behind a seam.
// Also the two platform-neutral rules of the screen layer: when a window picture counts as
// blank, and which press of the button is the user's click.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/relogio.hpp"
#include "imaging/nanopix_tela.hpp"

// What turning the lock on and off does to the system.
class NpTravaEfeitos {
 public:
  virtual ~NpTravaEfeitos() = default;
  virtual void esconderPonteiros() = 0;
  virtual void restaurarPonteiros() = 0;
  // Installs or removes the low-level input hooks (on the overlay thread).
  virtual void ganchos(bool ligar) = 0;
  // The curtain: title, line break, subtitle; "" hides it. prog < 0: no bar.
  virtual void cortina(const std::string& texto, int dpi, int prog) = 0;
};

class NpTelaTrava {
 public:
  explicit NpTelaTrava(NpTravaEfeitos& efeitos) : efeitos_(efeitos) {}
  ~NpTelaTrava();
  NpTelaTrava(const NpTelaTrava&) = delete;
  NpTelaTrava& operator=(const NpTelaTrava&) = delete;

  // On, with the curtain at 0 % drawn at NanoPix's DPI; releases itself after 60 s.
  void travar(int dpiJanela);
  // The clicks are done: ready text, release after 180 s from now.
  void aguardar();
  void etapa(int i, int n);
  // Off; a second call does nothing more.
  void liberar();
  // Esc during the lock: remembered for the automation's next click, then off.
  void liberarEsc();
  bool parou();
  bool travado();
  // A picture of the window: rendered in memory first; a blank one is taken from the screen
  // with the curtain hidden for that moment and shown again at the same progress.
  std::optional<ImagemRGBA> captura(const std::function<std::optional<ImagemRGBA>()>& daJanela,
                                    const std::function<std::optional<ImagemRGBA>()>& daTela,
                                    const std::function<void(std::chrono::milliseconds)>& dormir);

 private:
  void cortina(int prog, const std::string& texto);
  void armar(const relogio::Prazo& p);  // under trava_; the moment taken before it
  void desarmar();                     // under trava_
  void relogio_(std::stop_token st);

  NpTravaEfeitos& efeitos_;
  std::mutex trava_;  // npTelaTrava
  std::condition_variable_any mudou_;
  bool travado_ = false, parou_ = false, cortinaVisivel_ = false;
  int dpiCortina_ = 0, progresso_ = 0;
  std::optional<relogio::Prazo> prazo_;
  std::stop_source fonte_;
  unsigned long long geracao_ = 0;
  std::jthread tarefa_;  // last: stopped and joined before the state goes
};

// A window picture that painted something: sampled every 97th pixel, the brightest minus the
// darkest R + G + B is over 30.
bool npDesenhada(const ImagemRGBA& img);

// The cancel of a click wait: set from any thread, it ends the wait's sleep at once instead of
// at its next look.
class NpParada {
 public:
  void parar();
  void zerar() { parada_ = false; }
  bool parada() const { return parada_.load(); }

 private:
  std::atomic<bool> parada_{false};
};

// The mouse as the click wait sees it.
class NpMouse {
 public:
  virtual ~NpMouse() = default;
  virtual bool botaoEsquerdo() = 0;
  // Where a press fell, when it fell inside NanoPix's client area (not on a window above it).
  virtual std::optional<NpCliqueVisto> noNanoPix() = 0;
  // Sleeps d by the program's clock, or less: it ends once parar() holds, told by NpParada's wake
  // of the clock's waits. parar() runs under the clock's lock and must not wait.
  virtual void dormir(std::chrono::milliseconds d, const std::function<bool()>& parar);
};
// The user's click: a press that was not already down when the wait began, inside NanoPix.
std::optional<NpCliqueVisto> npEsperarClique(NpMouse& m, relogio::Instante prazo, const std::function<bool()>& parar);
