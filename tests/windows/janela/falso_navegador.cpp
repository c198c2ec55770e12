// A stand-in for Edge and Chrome: writes its argument vector (one per line, UTF-8) to the file
// beside it named after the executable plus ".argv", then shows what a Chromium browser shows to
// the program: the message-only window named after its profile folder and a visible top-level
// window of the browser's class. It ends when that window is asked to close.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {
std::string utf8(const std::wstring& w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

LRESULT CALLBACK proc(HWND j, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_DESTROY) ::PostQuitMessage(0);
  return ::DefWindowProcW(j, msg, w, l);
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring perfil;
  std::string linhas;
  for (int i = 0; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a.rfind(L"--user-data-dir=", 0) == 0) perfil = a.substr(16);
    linhas += utf8(a) + "\n";
  }
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  for (const wchar_t* classe : {L"Chrome_MessageWindow", L"Chrome_WidgetWin_1"}) {
    WNDCLASSW c{};
    c.lpfnWndProc = proc;
    c.hInstance = inst;
    c.lpszClassName = classe;
    ::RegisterClassW(&c);
  }
  ::CreateWindowExW(0, L"Chrome_MessageWindow", perfil.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, nullptr);
  HWND janela = ::CreateWindowExW(0, L"Chrome_WidgetWin_1", L"Navegador", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300,
                                  200, nullptr, nullptr, inst, nullptr);
  // written last: once the file is there, the windows are too
  wchar_t exe[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, exe, 32768);
  std::wstring arq = std::wstring(exe, n) + L".argv";
  std::wstring tmp = arq + L".tmp";
  if (FILE* f = _wfopen(tmp.c_str(), L"wb")) {
    std::fwrite(linhas.data(), 1, linhas.size(), f);
    std::fclose(f);
    ::MoveFileExW(tmp.c_str(), arq.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  if (!janela) return 1;
  MSG m;
  while (::GetMessageW(&m, nullptr, 0, 0) > 0) ::DispatchMessageW(&m);
  return 0;
}
