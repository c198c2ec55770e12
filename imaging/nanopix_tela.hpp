#pragma once
// The screen layer the NanoPix click automation and its teaching drive: NanoPix's window, clicks
// and typing, pictures of the window, the user's click, the corner notice and the input lock.
// Driving another program's window has no honest equivalent on this system, so the program
// leaves the layer empty here (the routes then say it is only in the Windows program); tests
// drive a scripted screen through the same interface.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/erro.hpp"
#include "base/relogio.hpp"
#include "imaging/nanopix_rotulos.hpp"

using NpJanela = std::uintptr_t;  // 0: none

// NanoPix's main window: its handle, the screen position of its client area and the area's
// size (a minimised window has a handle and no size).
struct NpJanelaVista {
  NpJanela h = 0;
  int x = 0, y = 0, larg = 0, alt = 0;
};
// A click of the user in client coordinates, with the client size at that moment.
struct NpCliqueVisto {
  int x = 0, y = 0, larg = 0, alt = 0;
};

class NpTela {
 public:
  virtual ~NpTela() = default;
  // While the input lock is on: the release moves to 180 s from now and the curtain says ready.
  virtual void aguardar() = 0;
  // The corner notice next to NanoPix's window; "" hides it.
  virtual void aviso(const std::string& texto) = 0;
  virtual void bip() = 0;
  // The client area of the window, RGBA; nothing when it cannot be taken.
  virtual std::optional<ImagemRGBA> captura(NpJanela janela) = 0;
  // One left click at the screen point.
  virtual Resultado<void> clicar(int x, int y) = 0;
  virtual void dormir(std::chrono::milliseconds d) = 0;
  // 0 for no window or when the system cannot tell.
  virtual int dpi(NpJanela janela) = 0;
  // A left click of the user inside NanoPix's client area, until prazo or until parar() holds.
  virtual std::optional<NpCliqueVisto> esperarClique(relogio::Instante prazo, const std::function<bool()>& parar) = 0;
  // While the input lock is on: the curtain's progress i*100/n.
  virtual void etapa(int i, int n) = 0;
  // Brings the window to the foreground; true when it is there at the end.
  virtual bool frente(NpJanela janela) = 0;
  virtual std::optional<NpJanelaVista> janela() = 0;
  // Brings the program's own browser window to the front.
  virtual void tavikFrente() = 0;
  // Selects all in the focused field, deletes it and types the text.
  virtual Resultado<void> limparEDigitar(const std::string& texto) = 0;
  virtual bool naFrente(NpJanela janela) = 0;
  // Esc was pressed since the lock was last turned on.
  virtual bool parou() = 0;
  // true: the input lock goes on; false: it is released.
  virtual void travar(bool ligar) = 0;
};

// The screen layer in use; empty on a system without one.
std::shared_ptr<NpTela> npTelaAtual();
void npDefinirTela(std::shared_ptr<NpTela> tela);
// The system's own layer, the one npTelaAtual starts with; empty where there is none.
std::shared_ptr<NpTela> npTelaDoSistema();

// Brings forward a visible, titled top-level window of a process whose executable has the file
// name of exe (without regard to case); true when it is then the foreground window.
bool psProgramaFrente(const std::string& exe);

namespace gancho {
// The program's browser windows (shell/ fills it at start-up); empty: none to bring forward.
inline std::function<std::vector<std::uintptr_t>()> janelasDoTavik;
}  // namespace gancho
