// The screen layer on Windows: NanoPix's window found among the top-level windows, pictures of
// it rendered into memory (or copied from the screen), clicks and keys as synthetic input, and
// the input lock: low-level hooks that swallow the user's own input, blank system pointers and
// the curtain of the overlay window.
#include <windows.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/mingw/utf16.hpp"
#include "base/tarefas.hpp"
#include "imaging/aviso_tela.hpp"
#include "imaging/nanopix_tela.hpp"
#include "imaging/nanopix_trava.hpp"

using namespace std::chrono_literals;

namespace {

// Limit per side of a window to be pictured; retratavel refuses anything larger before memory is
// taken for it.
constexpr int kMaxLado = 16384;

void dormirMs(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// A window's title, at most 63 characters.
std::string tituloJanela(HWND h) {
  wchar_t t[64] = {};
  int n = ::GetWindowTextW(h, t, 64);
  return n > 0 ? estreito(std::wstring_view(t, std::size_t(n))) : "";
}

// The file name of the process's executable; "" when it cannot be told.
std::string nomeProcesso(HWND h) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(h, &pid);
  HANDLE p = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!p) return "";
  wchar_t caminho[260];
  // Holds the buffer's size going in and the path's length coming out; a path that does not fit
  // makes the call fail and the name come back empty.
  DWORD n = 260;
  BOOL ok = ::QueryFullProcessImageNameW(p, 0, caminho, &n);
  ::CloseHandle(p);
  if (!ok) return "";
  std::wstring_view c(caminho, n);
  auto barra = c.find_last_of(L"\\/");
  return estreito(barra == std::wstring_view::npos ? c : c.substr(barra + 1));
}

bool mesmoNome(const std::string& a, const std::string& b) {
  // An ordinal comparison without regard to case, so the result does not depend on the user's
  // language settings.
  return ::CompareStringOrdinal(largo(a).c_str(), -1, largo(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The first visible top-level window that passes the test.
HWND acharJanela(const std::function<bool(HWND)>& aceita) {
  // Carries the test in and the window out through the callback's single parameter. EnumWindows
  // returns only when the enumeration is over, so a local object lives long enough.
  struct Busca {
    const std::function<bool(HWND)>* aceita;
    HWND achada = nullptr;
  } b{&aceita};
  ::EnumWindows(
      [](HWND h, LPARAM l) -> BOOL {
        auto* b = reinterpret_cast<Busca*>(l);
        // TRUE goes on to the next window; FALSE below ends the enumeration at the first match.
        if (!::IsWindowVisible(h) || !(*b->aceita)(h)) return TRUE;
        b->achada = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&b));
  return b.achada;
}

Resultado<void> enviar(std::span<INPUT> entradas) {
  if (entradas.empty()) return {};
  UINT n = ::SendInput(UINT(entradas.size()), entradas.data(), sizeof(INPUT));
  // Windows may take only part of the list, and that counts as failure too, although the accepted
  // events have already been sent.
  if (n != entradas.size())
    return falha("o Windows não aceitou o clique ou a tecla (" + textoErroWindows(::GetLastError()) + ")");
  return {};
}

Resultado<void> teclas(std::initializer_list<std::pair<WORD, bool>> ts) {
  std::vector<INPUT> v;
  // Events go out in list order, true meaning release. Each key pressed in a list needs its
  // release there as well, or it stays down for the whole system.
  for (auto [tecla, solta] : ts) {
    INPUT e{};
    e.type = INPUT_KEYBOARD;
    e.ki.wVk = tecla;
    e.ki.dwFlags = solta ? KEYEVENTF_KEYUP : 0;
    v.push_back(e);
  }
  return enviar(v);
}

Resultado<void> botao(DWORD flag) {
  INPUT e{};
  e.type = INPUT_MOUSE;
  e.mi.dwFlags = flag;
  return enviar(std::span(&e, 1));
}

// Restoring a minimised window, the foreground call, the Alt press that lets it pass, and the
// foreground thread's input borrowed for a moment.
bool paraFrente(HWND h) {
  if (!h) return false;
  if (::IsIconic(h)) {
    ::ShowWindow(h, SW_RESTORE);
    // Gives the restored window time to appear before it is asked to the front.
    dormirMs(400ms);
  }
  ::SetForegroundWindow(h);
  // Success is read from the actual foreground window after each attempt, so the stronger means
  // below are used only when needed.
  if (::GetForegroundWindow() == h) return true;
  (void)teclas({{VK_MENU, false}, {VK_MENU, true}});
  ::SetForegroundWindow(h);
  if (::GetForegroundWindow() == h) return true;
  DWORD t = ::GetWindowThreadProcessId(::GetForegroundWindow(), nullptr), c = ::GetCurrentThreadId();
  // There may be no foreground window (t is 0), and a thread cannot be attached to itself. The
  // attachment is undone at once, because joined threads share their input state.
  if (t != 0 && t != c) {
    ::AttachThreadInput(c, t, TRUE);
    ::BringWindowToTop(h);
    ::SetForegroundWindow(h);
    ::AttachThreadInput(c, t, FALSE);
  }
  dormirMs(200ms);
  return ::GetForegroundWindow() == h;
}

// A memory bitmap of the screen's format, larg × alt, released with the object.
struct Bitmap {
  // Each step of the constructor runs only if the one before it succeeded, and ok() is true only
  // when the bitmap is selected at the end of the chain.
  HDC tela = ::GetDC(nullptr), mem = nullptr;
  HBITMAP bmp = nullptr;
  HGDIOBJ antes = nullptr;
  Bitmap(int larg, int alt) {
    if (!tela) return;
    mem = ::CreateCompatibleDC(tela);
    if (mem) bmp = ::CreateCompatibleBitmap(tela, larg, alt);
    if (bmp) antes = ::SelectObject(mem, bmp);
  }
  ~Bitmap() {
    if (bmp) ::DeleteObject(bmp);
    if (mem) ::DeleteDC(mem);
    if (tela) ::ReleaseDC(nullptr, tela);
  }
  bool ok() const { return antes != nullptr; }
  // Must be called after drawing and before rgba(): GetDIBits wants a bitmap that is not selected
  // into a device context, and deleting a selected one fails.
  void soltar() { ::SelectObject(mem, antes); }
  // RGBA rows from the top, alpha 255
  std::optional<ImagemRGBA> rgba(int larg, int alt) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = larg;
    // A negative height asks for rows from the top down; a positive one would deliver the picture
    // upside down.
    info.bmiHeader.biHeight = -alt;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    ImagemRGBA img{larg, alt, std::vector<std::uint8_t>(std::size_t(larg) * alt * 4)};
    // The call returns the number of rows copied, so a partial copy is refused as well.
    if (::GetDIBits(mem, bmp, 0, UINT(alt), img.px.data(), &info, DIB_RGB_COLORS) != alt) return std::nullopt;
    for (std::size_t i = 0; i + 3 < img.px.size(); i += 4) {
      // Windows delivers blue first, so red and blue change places; the fourth byte carries no
      // alpha and is set to opaque.
      std::swap(img.px[i], img.px[i + 2]);
      img.px[i + 3] = 255;
    }
    return img;
  }
};

// The hooks live on the overlay thread; the lock they release is the one layer's of the process.
HHOOK ganchoMouse = nullptr, ganchoTeclado = nullptr;
// Set and cleared by NpTelaWin, because a hook procedure receives no context pointer of its own.
NpTelaTrava* travaDosGanchos = nullptr;

LRESULT CALLBACK mouseBaixo(int codigo, WPARAM w, LPARAM l) {
  auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(l);
  // A non-zero return swallows the event. Injected events pass, otherwise the automation's own
  // clicks would be blocked by its own lock.
  if (codigo >= 0 && !(m->flags & LLMHF_INJECTED)) return 1;
  return ::CallNextHookEx(nullptr, codigo, w, l);
}

LRESULT CALLBACK tecladoBaixo(int codigo, WPARAM w, LPARAM l) {
  auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(l);
  // A negative code must be handed on untouched, and injected keys pass so that typing still works
  // during the lock.
  if (codigo < 0 || (k->flags & LLKHF_INJECTED)) return ::CallNextHookEx(nullptr, codigo, w, l);
  // the release waits for this thread to remove the hooks: it runs on a task of its own
  if (k->vkCode == VK_ESCAPE && (w == WM_KEYDOWN || w == WM_SYSKEYDOWN) && travaDosGanchos)
    emSegundoPlano("nanopix-esc", [t = travaDosGanchos](std::stop_token) { t->liberarEsc(); });
  // Every other physical key event ends here, the presses and releases of Esc included.
  return 1;
}

class EfeitosWin final : public NpTravaEfeitos {
 public:
  explicit EfeitosWin(AvisoTela& aviso) : aviso_(aviso) {}
  void esconderPonteiros() override {
    std::array<std::uint8_t, 128> e, x;
    // An AND mask of ones with an XOR mask of zeros leaves the screen unchanged under the pointer,
    // which makes it invisible.
    e.fill(0xFF);
    x.fill(0x00);
    HCURSOR vazio = ::CreateCursor(nullptr, 0, 0, 32, 32, e.data(), x.data());
    if (!vazio) return;
    // SetSystemCursor takes over and destroys the handle it receives, so each system pointer gets
    // its own copy and the original is destroyed separately.
    for (int id : {32512, 32513, 32514, 32515, 32516, 32642, 32643, 32644, 32645, 32646, 32648, 32649, 32650})
      if (HCURSOR c = reinterpret_cast<HCURSOR>(::CopyIcon(vazio))) ::SetSystemCursor(c, DWORD(id));
    ::DestroyCursor(vazio);
  }
  // Reloads the whole set from the user's settings, so no earlier pointer has to be remembered.
  void restaurarPonteiros() override { ::SystemParametersInfoW(SPI_SETCURSORS, 0, nullptr, 0); }
  void ganchos(bool ligar) override {
    // Low-level hooks are called on the thread that installed them, which must be handling
    // messages, so setting and removal both happen on the overlay's thread. Turning on again while
    // the mouse hook is set installs nothing, and the cleared handles make turning off repeatable.
    aviso_.avisoNaLinha([ligar] {
      if (ligar && !ganchoMouse) {
        ganchoMouse = ::SetWindowsHookExW(WH_MOUSE_LL, mouseBaixo, nullptr, 0);
        ganchoTeclado = ::SetWindowsHookExW(WH_KEYBOARD_LL, tecladoBaixo, nullptr, 0);
      } else if (!ligar) {
        if (ganchoMouse) ::UnhookWindowsHookEx(ganchoMouse);
        if (ganchoTeclado) ::UnhookWindowsHookEx(ganchoTeclado);
        ganchoMouse = ganchoTeclado = nullptr;
      }
    });
  }
  void cortina(const std::string& texto, int dpi, int prog) override { aviso_.cortinaNaTela(texto, dpi, prog); }

 private:
  AvisoTela& aviso_;
};

class MouseWin final : public NpMouse {
 public:
  explicit MouseWin(NpTela& tela) : tela_(tela) {}
  // The high bit says the button is down at this moment; the other bits are ignored.
  bool botaoEsquerdo() override { return ::GetAsyncKeyState(VK_LBUTTON) & 0x8000; }
  std::optional<NpCliqueVisto> noNanoPix() override {
    POINT p;
    if (!::GetCursorPos(&p)) return std::nullopt;
    // The pointer is usually over a child control, so its top-level window is compared with
    // NanoPix's; a click in any other top-level window gives nothing.
    HWND raiz = ::GetAncestor(::WindowFromPoint(p), GA_ROOT);
    auto j = tela_.janela();
    if (!j || !raiz || reinterpret_cast<NpJanela>(raiz) != j->h) return std::nullopt;
    ::ScreenToClient(raiz, &p);
    return NpCliqueVisto{p.x, p.y, j->larg, j->alt};
  }

 private:
  NpTela& tela_;
};

class NpTelaWin final : public NpTela {
 public:
  NpTelaWin() {
    // pointers left blank by a run that ended during a lock come back
    ::SystemParametersInfoW(SPI_SETCURSORS, 0, nullptr, 0);
    travaDosGanchos = &trava_;
  }
  ~NpTelaWin() override { travaDosGanchos = nullptr; }

  void aguardar() override { trava_.aguardar(); }
  void aviso(const std::string& texto) override {
    // Without a NanoPix window there is nowhere to place the notice, so it is hidden just as for
    // an empty text.
    if (auto j = janela(); j && !texto.empty())
      aviso_.avisoNaTela(texto, j->x, j->y, j->larg, j->alt, dpi(j->h));
    else
      aviso_.avisoNaTela("", 0, 0, 0, 0, 0);
  }
  void bip() override { ::MessageBeep(0); }
  std::optional<ImagemRGBA> captura(NpJanela h) override {
    // Both ways of taking the picture, rendering by the window and copying from the screen, are
    // handed to the lock as callbacks, along with the wait.
    return trava_.captura([&] { return daJanela(h); }, [&] { return daTela(h); }, dormirMs);
  }
  Resultado<void> clicar(int x, int y) override {
    // Move, press and release are spaced out so that the other program can react to each; if the
    // press is refused, no release is sent.
    if (!::SetCursorPos(x, y)) return falha("não consegui mover o mouse");
    dormirMs(90ms);
    if (auto r = botao(MOUSEEVENTF_LEFTDOWN); !r) return r;
    dormirMs(70ms);
    return botao(MOUSEEVENTF_LEFTUP);
  }
  void dormir(std::chrono::milliseconds d) override { dormirMs(d); }
  int dpi(NpJanela h) override {
    using PorJanela = UINT(WINAPI*)(HWND);
    // Looked up at run time, so the program still starts on a Windows without this function; dpi
    // then answers 0.
    static const auto f = reinterpret_cast<PorJanela>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    return h && f ? int(f(reinterpret_cast<HWND>(h))) : 0;
  }
  std::optional<NpCliqueVisto> esperarClique(relogio::Instante prazo, const std::function<bool()>& parar) override {
    return npEsperarClique(mouse_, prazo, parar);
  }
  void etapa(int i, int n) override { trava_.etapa(i, n); }
  bool frente(NpJanela h) override { return paraFrente(reinterpret_cast<HWND>(h)); }
  std::optional<NpJanelaVista> janela() override {
    HWND h;
    {
      std::lock_guard g(janelaTrava_);  // npJanelaTrava
      // Title and executable must both match, so another program's window that happens to be
      // titled NanoPix is passed over. The title comes first, which spares opening a process for
      // each window.
      h = acharJanela([](HWND w) { return tituloJanela(w) == "NanoPix" && mesmoNome(nomeProcesso(w), "NanoPix.exe"); });
    }
    if (!h) return std::nullopt;
    NpJanelaVista v{reinterpret_cast<NpJanela>(h)};
    if (::IsIconic(h)) return v;
    RECT r;
    if (!::GetClientRect(h, &r)) return std::nullopt;
    // The client area's own origin, turned into screen coordinates for clicks and screen copies.
    POINT p{0, 0};
    ::ClientToScreen(h, &p);
    v.x = p.x, v.y = p.y, v.larg = r.right - r.left, v.alt = r.bottom - r.top;
    return v;
  }
  void tavikFrente() override {
    // Neither an unset hook nor an empty list is an error; of several windows the first is taken.
    if (!gancho::janelasDoTavik) return;
    if (auto js = gancho::janelasDoTavik(); !js.empty()) paraFrente(reinterpret_cast<HWND>(js.front()));
  }
  Resultado<void> limparEDigitar(const std::string& texto) override {
    // Ctrl goes down and up within one batch, so it is no longer held when the text is typed. Each
    // later step needs the earlier one to succeed.
    if (auto r = teclas({{VK_CONTROL, false}, {'A', false}, {'A', true}, {VK_CONTROL, true}}); !r) return r;
    dormirMs(60ms);
    if (auto r = teclas({{VK_DELETE, false}, {VK_DELETE, true}}); !r) return r;
    dormirMs(60ms);
    // Sends UTF-16 units instead of keys, so the text does not depend on the keyboard layout; a
    // character outside the basic plane goes as two units in a row. A failure midway leaves the
    // part already typed in the field.
    for (wchar_t c : largo(texto)) {
      std::array<INPUT, 2> v{};
      for (auto& e : v) {
        e.type = INPUT_KEYBOARD;
        e.ki.wScan = c;
        e.ki.dwFlags = KEYEVENTF_UNICODE;
      }
      // Both entries carry the same unit; only this flag turns the second one into the release.
      v[1].ki.dwFlags |= KEYEVENTF_KEYUP;
      if (auto r = enviar(v); !r) return r;
      dormirMs(25ms);
    }
    return {};
  }
  bool naFrente(NpJanela h) override { return h && ::GetForegroundWindow() == reinterpret_cast<HWND>(h); }
  bool parou() override { return trava_.parou(); }
  void travar(bool ligar) override {
    if (!ligar) return trava_.liberar();
    // The window is needed only for its DPI; without one the lock still goes on, with a DPI of 0.
    auto j = janela();
    trava_.travar(dpi(j ? j->h : 0));
  }

 private:
  // The window's size now, when it is still the one asked about and can be pictured.
  std::optional<NpJanelaVista> retratavel(NpJanela h) {
    // Looked up afresh, because the window may have closed, shrunk or been minimised since the
    // caller got its handle.
    auto j = janela();
    if (!j || j->h != h || j->larg <= 0 || j->alt <= 0 || j->larg > kMaxLado || j->alt > kMaxLado)
      return std::nullopt;
    return j;
  }
  std::optional<ImagemRGBA> daJanela(NpJanela h) {
    auto j = retratavel(h);
    if (!j) return std::nullopt;
    Bitmap b(j->larg, j->alt);
    if (!b.ok()) return std::nullopt;
    BOOL ok = ::PrintWindow(reinterpret_cast<HWND>(h), b.mem, 3);  // client area, full content
    b.soltar();
    if (!ok) return std::nullopt;
    return b.rgba(j->larg, j->alt);
  }
  // Copies whatever the screen shows at the window's place, so anything lying over it ends up in
  // the picture; daJanela has the window draw itself instead.
  std::optional<ImagemRGBA> daTela(NpJanela h) {
    auto j = retratavel(h);
    if (!j) return std::nullopt;
    // what the curtain covered is painted again first: a desktop without composition keeps no
    // copy of it (seen under Wine)
    ::RedrawWindow(reinterpret_cast<HWND>(h), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Bitmap b(j->larg, j->alt);
    if (!b.ok()) return std::nullopt;
    BOOL ok = ::BitBlt(b.mem, 0, 0, j->larg, j->alt, b.tela, j->x, j->y, SRCCOPY);
    b.soltar();
    if (!ok) return std::nullopt;
    return b.rgba(j->larg, j->alt);
  }

  // the overlay first: the lock's timer, stopped with the lock, still draws the curtain
  AvisoTela aviso_{avisoJanelaDoSistema(), dormirMs};
  // Members are built in this order and destroyed in reverse: the lock uses the effects and the
  // effects use the overlay, so each must outlive the next.
  EfeitosWin efeitos_{aviso_};
  NpTelaTrava trava_{efeitos_};
  MouseWin mouse_{*this};
  // Lets one thread at a time search for the window; it is released before the size is read.
  std::mutex janelaTrava_;
};

}  // namespace

// Builds a new layer on each call. Only one should be alive at a time, because they share the
// single travaDosGanchos.
std::shared_ptr<NpTela> npTelaDoSistema() { return std::make_shared<NpTelaWin>(); }

bool psProgramaFrente(const std::string& exe) {
  static std::mutex psFrenteTrava;
  HWND h;
  {
    // Held only for the search, not for paraFrente, which can sleep for up to 600 ms.
    std::lock_guard g(psFrenteTrava);
    // A full path is cut to its file name, since that is all nomeProcesso returns: "dir\a.exe" is
    // compared as "a.exe".
    auto barra = exe.find_last_of("\\/");
    std::string nome = barra == std::string::npos ? exe : exe.substr(barra + 1);
    h = acharJanela([&](HWND w) { return !tituloJanela(w).empty() && mesmoNome(nomeProcesso(w), nome); });
  }
  return h && paraFrente(h);
}
