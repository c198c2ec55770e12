// Windows: Edge or Chrome found through App Paths and the usual install folders; a window of the
// program is a visible Chromium top-level window of one of its browser processes, and a browser
// runs a profile when it owns the message-only window named after the profile folder.
#include "shell/janela.hpp"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "base/arquivo.hpp"
#include "base/log.hpp"
#include "base/mingw/utf16.hpp"
#include "base/tarefas.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/segredo.hpp"
#include "shell/bandeja.hpp"
#include "shell/ganchos.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Must list each tipo that navegador can return here, since pidsDoTavik looks for running profiles
// under these names alone.
const char* tipos[] = {"edge", "chrome"};

// The tracked browser and its exit signal. The signal is closed before the process handle is
// released, so a process id read while it is open still belongs to our child.
struct Sinal {
  bool fechado = false;
};
std::mutex travaProcesso;
// The _any variant is needed because janelaReabrir waits with a stop token, which plain
// condition_variable does not accept.
std::condition_variable_any mudou;
// Means something only while sinalRastreado is set and still open; both are read and written under
// travaProcesso.
pid_t rastreado = 0;
std::shared_ptr<Sinal> sinalRastreado;

// The window search works on module state, which EnumWindows' callback reads and fills.
std::mutex travaLista;
std::set<pid_t> idsProcurados;
std::vector<Janela> achadas;

// The flag changes under the lock so that a waiter cannot miss the wake-up between testing it and
// going to sleep. All waiters are woken, as each tests a signal of its own.
void fecharSinal(const std::shared_ptr<Sinal>& s) {
  {
    std::lock_guard g(travaProcesso);
    s->fechado = true;
  }
  mudou.notify_all();
}

bool arquivoExiste(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(caminhoFs(p), ec);
}

// Falls back to the path as given when it cannot be resolved. abrirJanela and pidsDoTavik both
// build the profile path through here, because pidDoPerfil finds a browser by the text of that
// path.
std::string absoluto(const std::string& p) {
  std::error_code ec;
  auto a = fs::absolute(caminhoFs(p), ec);
  return ec ? p : estreito(a.wstring());
}

std::string juntar(const std::string& pasta, const std::string& nome) {
  if (!pasta.empty() && (pasta.back() == '\\' || pasta.back() == '/')) return pasta + nome;
  return pasta + "\\" + nome;
}

// The default value of a key, as stored (no quotes removed, no variables expanded).
std::string valorPadrao(HKEY raiz, const wchar_t* chave) {
  HKEY k;
  if (::RegOpenKeyExW(raiz, chave, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return "";
  // Room for 65536 bytes; a longer value makes the query fail and counts as no value.
  std::wstring v(32768, L'\0');
  DWORD tipo = 0, tam = DWORD(v.size() * sizeof(wchar_t));
  LONG r = ::RegQueryValueExW(k, nullptr, nullptr, &tipo, reinterpret_cast<BYTE*>(v.data()), &tam);
  ::RegCloseKey(k);
  if (r != ERROR_SUCCESS || (tipo != REG_SZ && tipo != REG_EXPAND_SZ)) return "";
  // The size comes back in bytes, and registry text may be stored with or without its ending NUL,
  // so any at the end are dropped next.
  v.resize(tam / sizeof(wchar_t));
  while (!v.empty() && v.back() == L'\0') v.pop_back();
  return estreito(v);
}

std::string ultimoElemento(const std::string& p) {
  size_t barra = p.find_last_of("\\/");
  return barra == std::string::npos ? p : p.substr(barra + 1);
}

// The browser's executable asks for the high-performance graphics adapter, unless the user
// already chose one for it.
void placaAltoDesempenho(const std::string& exe) {
  HKEY k;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\DirectX\\UserGpuPreferences", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return;
  std::wstring nome = largo(exe);
  DWORD tipo = 0;
  // No data buffer is passed: only the existence and type of the value named after the executable
  // matter. A text value already there is kept, whatever it says.
  if (::RegQueryValueExW(k, nome.c_str(), nullptr, &tipo, nullptr, nullptr) != ERROR_SUCCESS || tipo != REG_SZ) {
    static const wchar_t valor[] = L"GpuPreference=2;";
    // The size is in bytes and takes in the ending NUL: 16 characters plus one make 34 bytes.
    if (::RegSetValueExW(k, nome.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(valor), sizeof valor) ==
        ERROR_SUCCESS)
      logar("janela: navegador marcado para a placa de vídeo de alto desempenho: {}", exe);
  }
  ::RegCloseKey(k);
}

// Longer texts are cut to 63 characters, which is harmless for the short exact comparisons made by
// considerar. A failed read gives an empty text.
std::wstring textoDe(HWND j, int (*ler)(HWND, LPWSTR, int)) {
  wchar_t buf[64] = {};
  int n = ler(j, buf, 64);
  return std::wstring(buf, size_t(n > 0 ? n : 0));
}

BOOL CALLBACK considerar(HWND j, LPARAM) {
  // TRUE is returned for skipped windows too, since FALSE would end the enumeration.
  if (!::IsWindowVisible(j) || textoDe(j, ::GetClassNameW) != L"Chrome_WidgetWin_1") return TRUE;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(j, &pid);
  // The exact title also brings in a window whose process is not among the ids.
  if (idsProcurados.contains(pid_t(pid)) || textoDe(j, ::GetWindowTextW) == L"Tavik")
    achadas.push_back(Janela(j));
  return TRUE;
}

void matar(pid_t pid) {
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
  if (!h) return;
  ::TerminateProcess(h, 1);
  ::CloseHandle(h);
}
}  // namespace

// Candidates are gathered in order of preference and the first one that exists as a file wins:
// Edge then Chrome from App Paths, machine before user, then the install folders. A Chrome
// registered in App Paths therefore comes before an Edge found only by its folder.
Navegador navegador() {
  std::vector<Navegador> candidatos;
  for (const wchar_t* chave : {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe",
                               L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe"})
    for (HKEY raiz : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
      if (std::string v = valorPadrao(raiz, chave); !v.empty())
        candidatos.push_back({v, ultimoElemento(v) == "chrome.exe" ? "chrome" : "edge"});
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    const char* pasta = std::getenv(var);
    if (!pasta || !*pasta) continue;
    candidatos.push_back({juntar(pasta, "Microsoft\\Edge\\Application\\msedge.exe"), "edge"});
    candidatos.push_back({juntar(pasta, "Google\\Chrome\\Application\\chrome.exe"), "chrome"});
  }
  for (auto& c : candidatos)
    if (arquivoExiste(c.executavel)) return c;
  return {};
}

void abrirJanela(const std::string& url, const std::string& base) {
  auto nav = navegador();
  if (nav.executavel.empty()) {
    logar("janela: sem Edge nem Chrome; o Tavik não abre no navegador padrão");
    return avisarSemNavegador();
  }
  std::string perfil = juntar(absoluto(base), "Perfil-" + nav.tipo);
  // Both adjustments come before the start so that the new process finds them in place.
  garantirAceleracao(perfil);
  placaAltoDesempenho(nav.executavel);
  auto pid = iniciarProcesso(argumentosDoNavegador(nav.executavel, url, perfil));
  if (!pid) {
    logar("janela: o navegador não abriu: {}", pid.error().msg);
    return avisarSemNavegador();
  }
  barraAcompanhar(base);
  janelaAcompanhar(*pid);
}

void janelaAcompanhar(pid_t processo) {
  auto sinal = std::make_shared<Sinal>();
  {
    std::lock_guard g(travaProcesso);
    // While another tracked browser still runs, the new process is not recorded, but it still gets
    // its own signal and waiting task.
    if (!sinalRastreado || sinalRastreado->fechado) {
      rastreado = processo;
      sinalRastreado = sinal;
    }
  }
  emSegundoPlano("janela", [processo, sinal](std::stop_token st) {
    if (!esperarFilho(processo, st, false)) return;
    // The signal is closed between the two waits, keeping the order that Sinal describes: whoever
    // sees it open under the lock can still use the process id.
    fecharSinal(sinal);
    esperarFilho(processo, st, true);
  });
}

void janelaReabrir() {
  pid_t pid;
  std::shared_ptr<Sinal> sinal;
  {
    // Id and signal are copied together, so the task keeps to this browser even if another becomes
    // the tracked one meanwhile.
    std::lock_guard g(travaProcesso);
    pid = rastreado;
    sinal = sinalRastreado;
  }
  emSegundoPlano("janela", [pid, sinal](std::stop_token st) {
    if (sinal) {
      std::unique_lock g(travaProcesso);
      // The wait gives up the lock while sleeping and holds it again on return. The kill below
      // thus happens with the signal known to be open, so the id cannot have passed to another
      // process.
      if (!mudou.wait_for(g, st, 20s, [&] { return sinal->fechado; }) && pid > 0 && !st.stop_requested()) {
        logar("janela: navegador (PID {}) continuou aberto; encerrando para reabrir", pid);
        matar(pid);
        mudou.wait_for(g, st, 10s, [&] { return sinal->fechado; });
      }
    }
    // Reached even if the second wait ran out, so a new window may take 20 + 10 + 0.8 seconds at
    // worst. A stop request during the pause opens nothing.
    if (dormir(st, 800ms) && gancho::pastaPerfil) abrirJanela(urlDaJanela(), gancho::pastaPerfil());
  });
}

pid_t pidDoPerfil(const std::string& perfil) {
  // The window's title must equal the profile path as text, so the path has to be written just as
  // it was given to the browser. With no such window the id stays 0.
  HWND j = ::FindWindowExW(HWND_MESSAGE, nullptr, L"Chrome_MessageWindow", largo(perfil).c_str());
  DWORD pid = 0;
  if (j) ::GetWindowThreadProcessId(j, &pid);
  return pid_t(pid);
}

std::set<pid_t> pidsDoTavik(const std::string& base) {
  std::set<pid_t> ids;
  {
    std::lock_guard g(travaProcesso);
    // A browser started on a profile already in use hands over to the running one and ends, so the
    // tracked process may be gone while the profile lookup below still finds the owner. The set
    // merges the two when they are the same.
    if (sinalRastreado && !sinalRastreado->fechado) ids.insert(rastreado);
  }
  std::string pasta = absoluto(base);
  for (const char* t : tipos)
    if (pid_t p = pidDoPerfil(juntar(pasta, std::string("Perfil-") + t))) ids.insert(p);
  return ids;
}

std::vector<Janela> janelasDoTavik(const std::set<pid_t>& ids) {
  // Held through the enumeration and the copy of the result, because the callback works on the
  // shared lists.
  std::lock_guard g(travaLista);
  idsProcurados = ids;
  achadas.clear();
  ::EnumWindows(considerar, 0);
  return achadas;
}

void janelasFechar(const std::string& base) {
  auto ids = pidsDoTavik(base);
  size_t primeiras = 0, restam = 0;
  // Fifty looks 100 ms apart give the windows about 5 seconds. The close request goes out at steps
  // 0, 10, 20, 30 and 40, to the windows still open at that moment.
  for (int passo = 0; passo < 50; ++passo) {
    auto abertas = janelasDoTavik(ids);
    if (passo == 0) primeiras = abertas.size();
    restam = abertas.size();
    if (abertas.empty()) break;
    if (passo % 10 == 0)
      for (Janela j : abertas) ::PostMessageW(reinterpret_cast<HWND>(j), WM_CLOSE, 0, 0);
    std::this_thread::sleep_for(100ms);
  }
  // With nothing open at the first look there is no log line and no final pause.
  if (primeiras == 0) return;
  if (restam > 0) {
    logar("sair: {} janela(s) do Tavik não fecharam", restam);
  } else {
    logar("sair: {} janela(s) do Tavik fechada(s)", primeiras);
  }
  std::this_thread::sleep_for(700ms);
}
