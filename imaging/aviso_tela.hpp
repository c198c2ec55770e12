#pragma once
// The small window that floats above everything while NanoPix is driven: the curtain (the whole
// screen, a title, a subtitle and a progress bar) or the notice (a box in the bottom-right corner
// of NanoPix's window). One overlay thread owns the window and also runs, on request, functions
// that need a thread with a message loop (the input hooks). The window itself is a seam: where
// it cannot be made, requests are taken and dropped and functions never run.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// n pixels at 96 dpi, at the screen's dpi
inline int escalaDpi(int dpi, int n) { return dpi * n / 96; }

struct AvisoRet {
  int l = 0, t = 0, r = 0, b = 0;
  bool operator==(const AvisoRet&) const = default;
};

struct AvisoPedido {
  std::string texto;  // title, line break, body; "" hides
  int x = 0, y = 0, l = 0, a = 0;  // l <= 0 hides
  int dpi = 96;
  bool cortina = false;
  int prog = -1;  // curtain's bar in percent; negative: none
};

class AvisoJanela {
 public:
  virtual ~AvisoJanela() = default;
  // On the overlay thread, once; false when the window cannot be made.
  virtual bool criar() = 0;
  virtual void mostrar(const AvisoPedido& p) = 0;
  virtual void esconder() = 0;
  // Handles the window's pending messages.
  virtual void bombear() = 0;
  // The virtual screen (all monitors): left, top, width, height as l, t, r, b.
  virtual AvisoRet telaVirtual() = 0;
};

// The system's overlay window (made by the Windows build only).
std::unique_ptr<AvisoJanela> avisoJanelaDoSistema();

class AvisoTela {
 public:
  // dormir: the pause after a curtain request; the limits of the other waits are on the
  // program's clock.
  AvisoTela(std::unique_ptr<AvisoJanela> janela, std::function<void(std::chrono::milliseconds)> dormir);
  ~AvisoTela();
  // Shows the curtain over the whole screen, or hides the window for an empty text; waits up to
  // 1 s for room in the queue (then the request is dropped: false) and 120 ms more in every case.
  bool cortinaNaTela(const std::string& texto, int dpi, int prog);
  // The notice in the corner of the client area at (x, y), larg × alt; never waits (false: dropped).
  bool avisoNaTela(const std::string& texto, int x, int y, int larg, int alt, int dpi);
  // Runs f on the overlay thread: 2 s to queue it, 2 s more for it to finish; true when it did.
  bool avisoNaLinha(std::function<void()> f);
  // What the window paints: the last request shown.
  AvisoPedido pintura();

 private:
  void iniciar();  // under trava_
  bool esperar(std::unique_lock<std::mutex>& g, const std::function<bool()>& pronto, std::chrono::milliseconds limite);
  void laco(std::stop_token st);

  std::unique_ptr<AvisoJanela> janela_;
  std::function<void(std::chrono::milliseconds)> dormir_;
  std::mutex trava_;  // avisoTrava
  std::condition_variable_any mudou_;  // the queues or a function's completion changed
  std::deque<AvisoPedido> pedidos_;                 // at most 16
  std::deque<std::function<void()>> funcoes_;       // at most 8
  AvisoPedido pintura_;
  std::jthread linha_;
};

// The notice's box: at most 340 units wide (larg − 40 on a narrow window), 118 high, 24 units from
// the right edge and 90 above the bottom; all zeros (hidden) for an empty text or no area.
AvisoPedido avisoCaixa(const std::string& texto, int x, int y, int larg, int alt, int dpi);
// The curtain's drawing inside the client rectangle c.
struct CortinaDesenho {
  AvisoRet titulo, subtitulo;
  std::optional<AvisoRet> trilho, barra;
};
CortinaDesenho cortinaDesenho(AvisoRet c, int dpi, int prog);
// Title (before the first line break) and body; without a break all of it is the body.
std::pair<std::string, std::string> avisoPartes(const std::string& texto);
