// The overlay window on Windows: a layered, topmost, click-through popup that never takes the
// focus, painted with GDI as the curtain or as the corner notice.
#include <windows.h>

#include "base/mingw/utf16.hpp"
#include "imaging/aviso_tela.hpp"

namespace {

const wchar_t* const kClasse = L"TavikAvisoTela";
const COLORREF kFundo = RGB(22, 38, 61), kAzulClaro = RGB(166, 217, 245), kBranco = RGB(255, 255, 255),
               kTrilho = RGB(36, 58, 90), kBarra = RGB(134, 180, 242);

void encher(HDC dc, const RECT& r, COLORREF cor) {
  HBRUSH b = ::CreateSolidBrush(cor);
  ::FillRect(dc, &r, b);
  ::DeleteObject(b);
}

RECT ret(const AvisoRet& a) { return RECT{a.l, a.t, a.r, a.b}; }

// Draws one text with a font made for it and deleted right after.
void escrever(HDC dc, const std::wstring& texto, RECT r, int altura, int peso, COLORREF cor, UINT modo) {
  // A negative height asks GDI for the height of the characters without the internal leading; at
  // 144 dpi a 20-unit text arrives as 30 and goes in as -30.
  HFONT f = ::CreateFontW(-altura, 0, 0, 0, peso, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
  // The previous font must be selected back before the delete, because GDI does not delete a font
  // still selected into a device context.
  HGDIOBJ antes = ::SelectObject(dc, f);
  ::SetTextColor(dc, cor);
  ::DrawTextW(dc, texto.c_str(), int(texto.size()), &r, modo);
  ::SelectObject(dc, antes);
  ::DeleteObject(f);
}

class AvisoJanelaWin final : public AvisoJanela {
 public:
  bool criar() override {
    HINSTANCE inst = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = procedimento;
    c.hInstance = inst;
    c.lpszClassName = kClasse;
    ::RegisterClassExW(&c);
    // Without WS_VISIBLE the 10 by 10 window stays hidden until mostrar places it. Messages sent
    // during this call reach procedimento before the object's pointer is stored, so they take the
    // default path.
    janela_ = ::CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST,
                                kClasse, kClasse, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, inst, nullptr);
    if (!janela_) return false;
    ::SetWindowLongPtrW(janela_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetLayeredWindowAttributes(janela_, 0, 240, LWA_ALPHA);
    return true;
  }
  // Nothing is painted here: the request and its text are stored first, then the window is
  // invalidated, and pintar reads them when the WM_PAINT is dispatched. The curtain is fully
  // opaque; the notice, at 240 of 255, lets about 6% through.
  void mostrar(const AvisoPedido& p) override {
    pedido_ = p;
    texto_ = largo(p.texto);
    ::SetLayeredWindowAttributes(janela_, 0, p.cortina ? 255 : 240, LWA_ALPHA);
    ::SetWindowPos(janela_, HWND_TOPMOST, p.x, p.y, p.l, p.a, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    ::InvalidateRect(janela_, nullptr, TRUE);
  }
  void esconder() override {
    // a hidden layered window can stay drawn on a desktop without composition (seen under Wine):
    // it first goes out of sight, so that a copy of the screen shows what it covered
    AvisoRet v = telaVirtual();
    ::SetWindowPos(janela_, nullptr, v.l - 10, v.t - 10, 1, 1, SWP_NOACTIVATE | SWP_NOZORDER);
    ::ShowWindow(janela_, SW_HIDE);
  }
  void bombear() override {
    MSG m;
    // The null handle takes messages for the whole thread, not just this window, and the call
    // returns at once when none is left. Windows queues a window's messages to the thread that
    // created it, so this must run where criar ran.
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
  }
  AvisoRet telaVirtual() override {
    return {::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
            ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  }

 private:
  static LRESULT CALLBACK procedimento(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_NCHITTEST) return HTTRANSPARENT;  // clicks fall through to the window below
    auto* eu = reinterpret_cast<AvisoJanelaWin*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
    if (msg == WM_PAINT && eu) {
      eu->pintar(h);
      return 0;
    }
    return ::DefWindowProcW(h, msg, w, l);
  }

  // BeginPaint validates the invalid area; without it Windows would keep producing WM_PAINT and
  // the loop in bombear would not end.
  void pintar(HWND h) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(h, &ps);
    RECT c;
    ::GetClientRect(h, &c);
    encher(dc, c, kFundo);
    if (!texto_.empty()) {
      const int d = pedido_.dpi;
      // Only the first line break divides: "A\nB\nC" gives title "A" and body "B\nC", and a text
      // without one is all body.
      auto q = texto_.find(L'\n');
      std::wstring titulo = q == std::wstring::npos ? L"" : texto_.substr(0, q);
      std::wstring corpo = q == std::wstring::npos ? texto_ : texto_.substr(q + 1);
      ::SetBkMode(dc, TRANSPARENT);
      if (pedido_.cortina) {
        auto k = cortinaDesenho({c.left, c.top, c.right, c.bottom}, d, pedido_.prog);
        escrever(dc, titulo, ret(k.titulo), escalaDpi(d, 34), 600, kBranco, DT_CENTER | DT_BOTTOM | DT_SINGLELINE);
        escrever(dc, corpo, ret(k.subtitulo), escalaDpi(d, 20), 400, kAzulClaro, DT_CENTER | DT_TOP | DT_SINGLELINE);
        if (k.trilho) encher(dc, ret(*k.trilho), kTrilho);
        if (k.barra) encher(dc, ret(*k.barra), kBarra);
      } else {
        const int e = escalaDpi(d, 14);
        RECT r{c.left + e, c.top + e, c.right - e, c.bottom - e};
        // With a title the body starts 26 units lower, and without one it takes the whole inset
        // box; at 144 dpi the inset is 21 pixels and the step 39.
        if (!titulo.empty()) {
          escrever(dc, titulo, r, escalaDpi(d, 14), 600, kAzulClaro, DT_SINGLELINE | DT_END_ELLIPSIS);
          r.top += escalaDpi(d, 26);
        }
        escrever(dc, corpo, r, escalaDpi(d, 20), 600, kBranco, DT_WORDBREAK);
      }
    }
    ::EndPaint(h, &ps);
  }

  HWND janela_ = nullptr;
  AvisoPedido pedido_;
  std::wstring texto_;
};

}  // namespace

std::unique_ptr<AvisoJanela> avisoJanelaDoSistema() { return std::make_unique<AvisoJanelaWin>(); }
