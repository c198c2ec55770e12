// Windows: the notification-area icon on a hidden window of the main thread, and the taskbar
// identity that makes the program's browser windows and shortcuts group, pin and relaunch as
// the program instead of as the browser.
#include "shell/bandeja.hpp"

#include <windows.h>
#include <objbase.h>
#include <propidl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/mingw/utf16.hpp"
#include "base/tarefas.hpp"
#include "plataforma/encerrar.hpp"
#include "plataforma/segredo.hpp"
#include "shell/atalhos_windows.hpp"
#include "shell/ganchos.hpp"
#include "shell/janela.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
const wchar_t classeBandeja[] = L"TavikBandeja";
const UINT msgIcone = WM_APP + 1;
const UINT idIcone = 1;
enum : UINT { cmdAbrir = 1, cmdSair = 2 };

// --- the tray ---

NOTIFYICONDATAW dadosIcone(HWND j) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = j;
  d.uID = idIcone;
  return d;
}

void mostrarMenu(HWND j) {
  HMENU m = ::CreatePopupMenu();
  ::AppendMenuW(m, MF_STRING, cmdAbrir, L"Abrir o Tavik");
  ::AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(m, MF_STRING, cmdSair, L"Sair do Tavik");
  POINT p;
  ::GetCursorPos(&p);
  // the menu closes when the user clicks elsewhere only while our window is in front
  ::SetForegroundWindow(j);
  ::TrackPopupMenu(m, TPM_RIGHTBUTTON, p.x, p.y, 0, j, nullptr);
  ::PostMessageW(j, WM_NULL, 0, 0);
  ::DestroyMenu(m);
}

HICON iconeBandeja = nullptr;

// Puts the icon in the notification area; again whenever Explorer starts anew (its restart
// forgets every icon and announces itself to the top-level windows).
void mostrarIcone(HWND j) {
  auto d = dadosIcone(j);
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = msgIcone;
  d.hIcon = iconeBandeja;
  wcsncpy(d.szTip, L"Tavik: aberto em segundo plano", ARRAYSIZE(d.szTip) - 1);
  if (!::Shell_NotifyIconW(NIM_ADD, &d)) logar("bandeja: a área de notificação não aceitou o ícone");
}

LRESULT CALLBACK janelaBandeja(HWND j, UINT msg, WPARAM w, LPARAM l) {
  static const UINT barraCriada = ::RegisterWindowMessageW(L"TaskbarCreated");
  if (msg == barraCriada && barraCriada) {
    mostrarIcone(j);
    return 0;
  }
  switch (msg) {
    case msgIcone:
      if (LOWORD(l) == WM_RBUTTONUP || LOWORD(l) == WM_LBUTTONUP || LOWORD(l) == WM_CONTEXTMENU) mostrarMenu(j);
      return 0;
    case WM_COMMAND:
      if (LOWORD(w) == cmdAbrir) {
        // the click must not wait on the browser or a message box
        emSegundoPlano("bandeja", [](std::stop_token) { bandejaAbrir(); });
      } else if (LOWORD(w) == cmdSair) {
        bandejaSair();
      }
      return 0;
    case WM_CLOSE:
      // from outside too (the update installer closes a running program): the program ends as
      // from the menu, else the loop would wait for an end that never comes
      encerrarLaco();
      ::DestroyWindow(j);
      return 0;
    case WM_DESTROY: {
      auto d = dadosIcone(j);
      ::Shell_NotifyIconW(NIM_DELETE, &d);
      ::PostQuitMessage(0);
      return 0;
    }
  }
  return ::DefWindowProcW(j, msg, w, l);
}

}  // namespace

// Shows the icon and serves its window until the loop is ended; false when there is no window.
bool lacoDoIcone() {
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = janelaBandeja;
  c.hInstance = inst;
  c.lpszClassName = classeBandeja;
  if (!::RegisterClassExW(&c) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  // a top-level window that is never shown: the tray's menu needs one that can come to the front
  HWND j = ::CreateWindowExW(0, classeBandeja, L"Tavik", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, inst, nullptr);
  if (!j) {
    logar("bandeja: a janela do ícone não foi criada: {}", textoErroWindows(::GetLastError()));
    return false;
  }
  // the program's own icon group, in the size of the notification area
  iconeBandeja = static_cast<HICON>(::LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
  mostrarIcone(j);

  // the ordinary end of the loop (tray, "/sistema/sair", account switch) closes the window too
  std::jthread fim([j] {
    lacoPrincipal({});
    ::PostMessageW(j, WM_CLOSE, 0, 0);
  });
  MSG m;
  while (::GetMessageW(&m, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&m);
    ::DispatchMessageW(&m);
  }
  if (iconeBandeja) ::DestroyIcon(iconeBandeja);
  return true;
}

namespace {
// --- the taskbar identity ---

const GUID conjuntoAppUserModel = {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}};
enum : DWORD { propComando = 2, propIcone = 3, propNome = 4, propId = 5 };
const wchar_t idDoTavik[] = L"Tavik.Tavik";

PROPERTYKEY chave(DWORD id) { return {conjuntoAppUserModel, id}; }

std::wstring lerProp(IPropertyStore* loja, DWORD id) {
  PROPVARIANT v;
  PropVariantInit(&v);
  auto k = chave(id);
  std::wstring r;
  if (SUCCEEDED(loja->GetValue(k, &v)) && v.vt == VT_LPWSTR && v.pwszVal) r = v.pwszVal;
  PropVariantClear(&v);
  return r;
}

bool gravarProp(IPropertyStore* loja, DWORD id, const std::wstring& texto) {
  PROPVARIANT v;
  PropVariantInit(&v);
  size_t bytes = (texto.size() + 1) * sizeof(wchar_t);
  v.pwszVal = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (!v.pwszVal) return false;
  v.vt = VT_LPWSTR;
  std::memcpy(v.pwszVal, texto.c_str(), bytes);
  auto k = chave(id);
  bool ok = SUCCEEDED(loja->SetValue(k, v));
  PropVariantClear(&v);
  return ok;
}

// The window's taskbar properties, in the order they are set.
using Propriedades = std::vector<std::pair<DWORD, std::wstring>>;
using CacheIcones = std::map<UINT, std::pair<HICON, HICON>>;

// Windows 10's per-monitor DPI calls, absent from older systems.
UINT dpiDe(HWND j) {
  static auto f = reinterpret_cast<UINT(WINAPI*)(HWND)>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = f ? f(j) : 0;
  return dpi ? dpi : 96;
}

int metrica(int qual, UINT dpi) {
  static auto f = reinterpret_cast<int(WINAPI*)(int, UINT)>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  return f ? f(qual, dpi) : 0;
}

bool enviar(HWND j, UINT msg, WPARAM w, LPARAM l, DWORD_PTR* resp = nullptr) {
  DWORD_PTR r = 0;
  bool ok = ::SendMessageTimeoutW(j, msg, w, l, SMTO_ABORTIFHUNG, 500, &r) != 0;
  if (resp) *resp = r;
  return ok;
}

void janelaMarcar(HWND j, const Propriedades& props, const std::wstring& arquivoIcone, CacheIcones& cache) {
  IPropertyStore* loja = nullptr;
  if (FAILED(::SHGetPropertyStoreForWindow(j, IID_PPV_ARGS(&loja))) || !loja) return;
  if (lerProp(loja, propId) != idDoTavik)
    for (auto& [id, texto] : props) gravarProp(loja, id, texto);
  loja->Release();
  if (arquivoIcone.empty()) return;
  UINT dpi = dpiDe(j);
  auto it = cache.find(dpi);
  if (it == cache.end()) {
    int grande = metrica(SM_CXICON, dpi), pequeno = metrica(SM_CXSMICON, dpi);
    if (!grande) grande = int(dpi * 32 / 96);
    if (!pequeno) pequeno = int(dpi * 16 / 96);
    auto carregar = [&](int lado) {
      return static_cast<HICON>(::LoadImageW(nullptr, arquivoIcone.c_str(), IMAGE_ICON, lado, lado, LR_LOADFROMFILE));
    };
    it = cache.emplace(dpi, std::pair{carregar(grande), carregar(pequeno)}).first;
  }
  auto [grande, pequeno] = it->second;
  if (!grande || !pequeno) return;
  DWORD_PTR atual = 0;
  if (enviar(j, WM_GETICON, ICON_BIG, 0, &atual) && reinterpret_cast<HICON>(atual) == grande) return;
  enviar(j, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(grande));
  enviar(j, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(pequeno));
}

std::wstring limpo(const std::wstring& p) { return fs::path(p).lexically_normal().wstring(); }

std::wstring pastaConhecida(REFKNOWNFOLDERID id) {
  wchar_t* p = nullptr;
  std::wstring r;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &p)) && p) r = p;
  ::CoTaskMemFree(p);
  return r;
}

void atalhosMarcar(const std::wstring& exe) {
  std::vector<fs::path> candidatos;
  if (auto d = pastaConhecida(FOLDERID_Desktop); !d.empty()) candidatos.push_back(fs::path(d) / L"Tavik.lnk");
  if (auto p = pastaConhecida(FOLDERID_Programs); !p.empty()) candidatos.push_back(fs::path(p) / L"Tavik" / L"Tavik.lnk");
  if (const wchar_t* ad = _wgetenv(L"APPDATA"); ad && *ad) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(
             fs::path(ad) / L"Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar", ec))
      if (e.path().extension() == L".lnk") candidatos.push_back(e.path());
  }
  for (auto& c : candidatos) {
    std::error_code ec;
    if (fs::exists(c, ec)) atalhoMarcar(estreito(c.wstring()), estreito(exe));
  }
}

void barraLaco(const std::string& base, std::stop_token st) {
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
  wchar_t caminho[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, caminho, 32768);
  if (n == 0 || n >= 32768) return ::CoUninitialize();
  std::wstring exe(caminho, n);
  std::wstring icone = (fs::path(exe).parent_path() / L"tavik.ico").wstring();
  std::error_code ec;
  if (!fs::is_regular_file(icone, ec)) icone.clear();
  Propriedades props = {{propComando, L"\"" + exe + L"\""},
                        {propIcone, (icone.empty() ? exe : icone) + L",0"},
                        {propNome, L"Tavik"},
                        {propId, idDoTavik}};
  CacheIcones cache;
  atalhosMarcar(exe);
  for (int passo = 0; dormir(st, passo < 60 ? 1s : 4s); ++passo)
    for (Janela j : janelasDoTavik(pidsDoTavik(base))) {
      HWND w = reinterpret_cast<HWND>(j);
      if (!::GetWindow(w, GW_OWNER) && !(::GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW))
        janelaMarcar(w, props, icone, cache);
    }
  ::CoUninitialize();
}
}  // namespace

void barraAcompanhar(const std::string& base) {
  static std::once_flag uma;
  std::call_once(uma, [&] {
    emSegundoPlano("barra de tarefas", [base](std::stop_token st) {
      // a fault inside ends the loop silently: the windows just keep the browser's identity
      try {
        barraLaco(base, st);
      } catch (...) {
      }
    });
  });
}

void atalhoMarcar(const std::string& atalhoUtf8, const std::string& exeUtf8) {
  std::wstring atalho = largo(atalhoUtf8), exe = largo(exeUtf8);
  IShellLinkW* link = nullptr;
  IPersistFile* arquivo = nullptr;
  IPropertyStore* loja = nullptr;
  wchar_t alvo[260] = {};
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_PPV_ARGS(&arquivo))) && SUCCEEDED(arquivo->Load(atalho.c_str(), STGM_READWRITE)) &&
      SUCCEEDED(link->GetPath(alvo, 260, nullptr, 0)) &&
      ::CompareStringOrdinal(limpo(alvo).c_str(), -1, limpo(exe).c_str(), -1, TRUE) == CSTR_EQUAL &&
      SUCCEEDED(link->QueryInterface(IID_PPV_ARGS(&loja))) && lerProp(loja, propId) != idDoTavik &&
      gravarProp(loja, propId, idDoTavik) && SUCCEEDED(loja->Commit()))
    arquivo->Save(nullptr, TRUE);
  if (loja) loja->Release();
  if (arquivo) arquivo->Release();
  if (link) link->Release();
}
