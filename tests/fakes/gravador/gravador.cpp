// Stands in, in the Windows tests, for the system programs the platform helpers start (schtasks,
// powershell, explorer), which Wine lacks or would really run. Copied under the program's name
// into a folder put first on the PATH, it writes the arguments it got, as the system splits its
// command line, one a line in UTF-8, to "<name>.args" in the folder named by TAVIK_GRAVADOR; the
// file after "/XML" is copied to "<name>.xml" (the caller removes it once we end). With
// TAVIK_GRAVADOR_SAIDA set to a number it fails with that exit status and a line of output.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::wstring variavel(const wchar_t* nome) {
  wchar_t v[32768];
  DWORD n = ::GetEnvironmentVariableW(nome, v, 32768);
  return n && n < 32768 ? std::wstring(v, n) : L"";
}

std::string utf8(const std::wstring& w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Whole or not at all: the test may be waiting for the file to appear.
bool gravar(const std::wstring& destino, const std::string& bytes) {
  std::wstring tmp = destino + L".tmp";
  HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  bool ok = ::WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr) && n == bytes.size();
  ::CloseHandle(h);
  return ok && ::MoveFileExW(tmp.c_str(), destino.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string ler(const std::wstring& caminho) {
  HANDLE h = ::CreateFileW(caminho.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  std::string r;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) r.append(buf, n);
  ::CloseHandle(h);
  return r;
}
}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::wstring pasta = variavel(L"TAVIK_GRAVADOR");
  if (!argv || argc < 1 || pasta.empty()) return 100;
  std::wstring nome = argv[0];
  if (auto barra = nome.find_last_of(L"\\/"); barra != std::wstring::npos) nome = nome.substr(barra + 1);
  if (auto ponto = nome.rfind(L'.'); ponto != std::wstring::npos) nome = nome.substr(0, ponto);

  std::string linhas;
  for (int i = 1; i < argc; ++i) {
    linhas += utf8(argv[i]) + "\n";
    if (std::wstring(argv[i]) == L"/XML" && i + 1 < argc && !gravar(pasta + L"\\" + nome + L".xml", ler(argv[i + 1])))
      return 101;
  }
  if (!gravar(pasta + L"\\" + nome + L".args", linhas)) return 102;
  int saida = _wtoi(variavel(L"TAVIK_GRAVADOR_SAIDA").c_str());
  if (saida != 0) std::fputs("ERRO: recusado pelo gravador\r\n", stderr);
  return saida;
}
