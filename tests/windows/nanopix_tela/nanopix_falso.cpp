// A stand-in for NanoPix's main window, built as NanoPix.exe: the "Paciente" and "Capturar" tabs
// in the top band, the patient search (a box, "Pesquisar" and the list of matches) and the capture
// screen of the patient chosen, drawn with GDI text in a fixed font. Every click and key it gets is
// written to the record file, one line each, as it comes:
//   clique X Y       a left press, client coordinates
//   tecla VK         a key pressed
//   car C            a character typed (its code)
//   tela NOME        the screen shown now: inicio, busca, captura
//   captura NOME     the capture screen opened on that patient
//   pintou NOME      that screen was painted on screen (the first time after it was shown)
// Arguments: the record file, then options: --titulo T (default "NanoPix"), --desloc N (every
// control moved N pixels right), --sem-impressao (paints only on screen: a picture rendered into
// memory stays blank).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::FILE* registro = nullptr;
int desloc = 0;
bool semImpressao = false;
std::wstring tela = L"inicio", busca = L"antigo", paciente, pintada;
bool tudoMarcado = false, caixaComFoco = false;
int linhaEscolhida = -1;
const std::vector<std::wstring> pacientes = {L"0012 Maria Souza", L"0345 Joao Lima", L"0346 Joana Lima"};

// the texts are ASCII
void anotar(const char* tipo, const std::wstring& v) {
  std::string linha = std::string(tipo) + " " + std::string(v.begin(), v.end()) + "\n";
  std::fputs(linha.c_str(), registro);
  std::fflush(registro);
}

RECT mover(RECT r) { return RECT{r.left + desloc, r.top, r.right + desloc, r.bottom}; }
RECT abaPaciente() { return mover({20, 10, 160, 50}); }
RECT abaCapturar() { return mover({230, 10, 370, 50}); }
RECT caixaBusca() { return mover({40, 150, 260, 185}); }
RECT botaoPesquisar() { return mover({300, 150, 440, 190}); }
RECT linha(int i) { return mover({280, 230 + 40 * i, 640, 262 + 40 * i}); }

bool dentro(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

std::vector<std::wstring> achados;  // the list after "Pesquisar"

void caixa(HDC dc, RECT r, COLORREF fundo, COLORREF tinta, const std::wstring& texto, UINT modo = DT_CENTER) {
  HBRUSH b = ::CreateSolidBrush(fundo);
  ::FillRect(dc, &r, b);
  ::DeleteObject(b);
  ::SetTextColor(dc, tinta);
  ::DrawTextW(dc, texto.c_str(), int(texto.size()), &r, modo | DT_VCENTER | DT_SINGLELINE);
}

void desenhar(HWND h, HDC dc) {
  RECT c;
  ::GetClientRect(h, &c);
  HBRUSH fundo = ::CreateSolidBrush(RGB(240, 240, 240));
  ::FillRect(dc, &c, fundo);
  ::DeleteObject(fundo);
  HFONT f = ::CreateFontW(-22, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
  HGDIOBJ antes = ::SelectObject(dc, f);
  ::SetBkMode(dc, TRANSPARENT);
  caixa(dc, abaPaciente(), RGB(225, 225, 225), RGB(30, 30, 30), L"Paciente");
  caixa(dc, abaCapturar(), RGB(40, 40, 40), RGB(250, 250, 250), L"Capturar");
  if (tela == L"busca") {
    caixa(dc, caixaBusca(), RGB(255, 255, 255), RGB(0, 0, 0), busca, DT_LEFT);
    caixa(dc, botaoPesquisar(), RGB(50, 50, 50), RGB(230, 230, 230), L"Pesquisar");
    for (int i = 0; i < int(achados.size()); ++i)
      caixa(dc, linha(i), i == linhaEscolhida ? RGB(120, 160, 220) : RGB(250, 250, 250), RGB(0, 0, 0), achados[i],
            DT_LEFT);
  } else if (tela == L"captura") {
    RECT r = mover({40, 150, 800, 190});
    caixa(dc, r, RGB(240, 240, 240), RGB(0, 0, 0), L"Aquisicao: " + paciente, DT_LEFT);
  }
  ::SelectObject(dc, antes);
  ::DeleteObject(f);
}

void mostrar(HWND h, const std::wstring& t) {
  tela = t;
  anotar("tela", t);
  ::InvalidateRect(h, nullptr, TRUE);
}

void clicou(HWND h, int x, int y) {
  anotar("clique", std::to_wstring(x) + L" " + std::to_wstring(y));
  caixaComFoco = false;
  if (dentro(abaPaciente(), x, y)) return mostrar(h, L"busca");
  if (dentro(abaCapturar(), x, y)) {
    if (linhaEscolhida < 0) return;
    paciente = achados[linhaEscolhida];
    anotar("captura", paciente);
    return mostrar(h, L"captura");
  }
  if (tela != L"busca") return;
  if (dentro(caixaBusca(), x, y)) {
    caixaComFoco = true;
    return;
  }
  if (dentro(botaoPesquisar(), x, y)) {
    achados.clear();
    linhaEscolhida = -1;
    for (const auto& p : pacientes)
      if (!busca.empty() && p.find(busca) != std::wstring::npos) achados.push_back(p);
  }
  for (int i = 0; i < int(achados.size()); ++i)
    if (dentro(linha(i), x, y)) linhaEscolhida = i;
  ::InvalidateRect(h, nullptr, TRUE);
}

LRESULT CALLBACK procedimento(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(h, &ps);
      desenhar(h, dc);
      ::EndPaint(h, &ps);
      if (pintada != tela) anotar("pintou", pintada = tela);
      return 0;
    }
    case WM_PRINTCLIENT:
      if (!semImpressao) desenhar(h, reinterpret_cast<HDC>(w));
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONDOWN:
      clicou(h, short(LOWORD(l)), short(HIWORD(l)));
      return 0;
    case WM_KEYDOWN:
      anotar("tecla", std::to_wstring(w));
      if (w == 'A' && (::GetKeyState(VK_CONTROL) & 0x8000)) tudoMarcado = caixaComFoco;
      if (w == VK_DELETE && tudoMarcado) {
        busca.clear();
        ::InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    case WM_CHAR:
      anotar("car", std::to_wstring(w));
      if (caixaComFoco && w >= 32) {
        busca += wchar_t(w);
        tudoMarcado = false;
        ::InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(h, msg, w, l);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  registro = _wfopen(argv[1], L"wb");
  if (!registro) return 2;
  std::wstring titulo = L"NanoPix";
  for (int i = 2; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--titulo" && i + 1 < argc) titulo = argv[++i];
    if (a == L"--desloc" && i + 1 < argc) desloc = _wtoi(argv[++i]);
    if (a == L"--sem-impressao") semImpressao = true;
  }
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = procedimento;
  c.hInstance = inst;
  c.lpszClassName = L"FalsoNanoPix";
  ::RegisterClassExW(&c);
  RECT r{0, 0, 900, 600};
  ::AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
  HWND h = ::CreateWindowExW(0, L"FalsoNanoPix", titulo.c_str(), WS_OVERLAPPEDWINDOW, 40, 30, r.right - r.left,
                             r.bottom - r.top, nullptr, nullptr, inst, nullptr);
  if (!h) return 3;
  ::ShowWindow(h, SW_SHOW);
  ::UpdateWindow(h);
  ::SetForegroundWindow(h);
  anotar("tela", tela);
  MSG m;
  while (::GetMessageW(&m, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&m);
    ::DispatchMessageW(&m);
  }
  return 0;
}
