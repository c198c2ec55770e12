#include "plataforma/processo.hpp"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "base/arquivo.hpp"
#include "base/log.hpp"
#include "base/mingw/utf16.hpp"
#include "base/tarefas.hpp"
#include "base/texto.hpp"

namespace {
// The handles of the children started here, by process id: an id is not reused while its handle
// stays open, so waiting on it later waits on our child.
std::mutex travaFilhos;
std::map<pid_t, HANDLE> filhos;

HANDLE handleDe(pid_t pid) {
  std::lock_guard l(travaFilhos);
  auto i = filhos.find(pid);
  return i == filhos.end() ? nullptr : i->second;
}

void soltar(pid_t pid) {
  std::lock_guard l(travaFilhos);
  if (auto i = filhos.find(pid); i != filhos.end()) {
    ::CloseHandle(i->second);
    filhos.erase(i);
  }
}

bool arquivoExiste(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(caminhoFs(p), ec);
}

// The name itself, or with ".exe" when it has no extension of its own.
std::string comExtensao(const std::string& p) {
  if (arquivoExiste(p)) return p;
  size_t barra = p.find_last_of("\\/");
  size_t ponto = p.rfind('.');
  if ((ponto == std::string::npos || (barra != std::string::npos && ponto < barra)) && arquivoExiste(p + ".exe"))
    return p + ".exe";
  return "";
}

// One argument as CommandLineToArgvW and the C runtime read it back: quotes around anything with
// blanks or quotes, a quote escaped by a backslash, backslashes doubled only before a quote.
std::wstring citar(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring r = L"\"";
  for (size_t i = 0;; ++i) {
    size_t barras = 0;
    while (i < a.size() && a[i] == L'\\') ++i, ++barras;
    if (i == a.size()) {
      r.append(barras * 2, L'\\');
      break;
    }
    if (a[i] == L'"') {
      r.append(barras * 2 + 1, L'\\');
    } else {
      r.append(barras, L'\\');
    }
    r.push_back(a[i]);
  }
  r.push_back(L'"');
  return r;
}

// The child inherits the three standard handles given and nothing else of ours (the listener
// must not outlive us in a browser).
struct Padrao {
  HANDLE entrada = nullptr, saida = nullptr, erro = nullptr;
};

HANDLE abrirNulo(bool escrita) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(L"NUL", escrita ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, 0, nullptr);
}

Resultado<pid_t> iniciar(const std::vector<std::string>& argv, DWORD flags, const Padrao* padrao,
                         const std::string& pasta = "") {
  if (argv.empty()) return falha(TipoErro::entrada, "nenhum programa para iniciar");
  std::string exe = acharNoPath(argv[0]);
  if (exe.empty()) return falha(TipoErro::naoExiste, "exec: \"" + argv[0] + "\": programa não encontrado");
  std::wstring linha = citar(largo(exe));
  for (size_t i = 1; i < argv.size(); ++i) linha += L" " + citar(largo(argv[i]));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  std::unique_ptr<char[]> lista;
  HANDLE herdados[3];
  if (padrao) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = padrao->entrada;
    si.StartupInfo.hStdOutput = padrao->saida;
    si.StartupInfo.hStdError = padrao->erro;
    herdados[0] = padrao->entrada;
    herdados[1] = padrao->saida;
    // one handle may serve as both output and error; the list takes each once
    int n = 2;
    if (padrao->erro != padrao->saida) herdados[n++] = padrao->erro;
    SIZE_T tam = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &tam);
    lista.reset(new char[tam]);
    si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(lista.get());
    if (!::InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &tam) ||
        !::UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, herdados,
                                     n * sizeof(HANDLE), nullptr, nullptr))
      return falha("fork/exec " + exe + ": " + textoErroWindows(::GetLastError()));
  }
  PROCESS_INFORMATION pi{};
  std::wstring wpasta = largo(pasta);
  BOOL ok = ::CreateProcessW(largo(exe).c_str(), linha.data(), nullptr, nullptr, padrao ? TRUE : FALSE,
                             flags | CREATE_UNICODE_ENVIRONMENT | (padrao ? EXTENDED_STARTUPINFO_PRESENT : 0),
                             nullptr, pasta.empty() ? nullptr : wpasta.c_str(), &si.StartupInfo, &pi);
  DWORD e = ::GetLastError();
  if (si.lpAttributeList) ::DeleteProcThreadAttributeList(si.lpAttributeList);
  if (!ok) return falha("fork/exec " + exe + ": " + textoErroWindows(e));
  ::CloseHandle(pi.hThread);
  pid_t pid = pid_t(pi.dwProcessId);
  std::lock_guard l(travaFilhos);
  filhos[pid] = pi.hProcess;
  return pid;
}

// Waits for the child and gives its exit code, releasing its handle.
DWORD terminar(pid_t pid) {
  DWORD codigo = 1;
  if (HANDLE h = handleDe(pid)) {
    ::WaitForSingleObject(h, INFINITE);
    ::GetExitCodeProcess(h, &codigo);
  }
  soltar(pid);
  return codigo;
}

struct Handle {
  HANDLE h = nullptr;
  ~Handle() { fechar(); }
  void fechar() {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
  }
};

// A pipe whose end for the child is inheritable and whose end for us is not.
bool tubo(Handle& leitura, Handle& escrita, bool filhaLe) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!::CreatePipe(&leitura.h, &escrita.h, &sa, 0)) return false;
  ::SetHandleInformation(filhaLe ? escrita.h : leitura.h, HANDLE_FLAG_INHERIT, 0);
  return true;
}
}  // namespace

std::string acharNoPath(const std::string& nome) {
  if (nome.empty()) return "";
  if (nome.find_first_of("\\/:") != std::string::npos) return comExtensao(nome);
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  size_t i = 0;
  while (i <= p.size()) {
    size_t f = p.find(';', i);
    if (f == std::string::npos) f = p.size();
    std::string pasta = p.substr(i, f - i);
    // an empty entry would mean the current folder: never looked at
    if (!pasta.empty())
      if (std::string achado = comExtensao(pasta + "\\" + nome); !achado.empty()) return achado;
    i = f + 1;
  }
  return "";
}

Resultado<pid_t> iniciarProcesso(const std::vector<std::string>& argv) { return iniciar(argv, 0, nullptr); }

Resultado<void> iniciarDesligado(const std::vector<std::string>& argv, const std::string& pasta) {
  auto pid = iniciar(argv, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, pasta);
  if (!pid) return std::unexpected(pid.error());
  // a program that is closing leaves it to the system
  emSegundoPlano("processo", [p = *pid](std::stop_token st) { esperarFilho(p, st, true); });
  return {};
}

bool esperarFilho(pid_t pid, std::stop_token st, bool colher) {
  HANDLE h = handleDe(pid);
  if (!h) return true;  // not our child, or already reaped
  while (::WaitForSingleObject(h, 100) == WAIT_TIMEOUT)
    if (st.stop_requested()) return false;
  if (colher) soltar(pid);
  return true;
}

Resultado<std::string> executar(const std::vector<std::string>& argv) {
  Handle leitura, escrita, nulo;
  if (!tubo(leitura, escrita, false)) return falha("pipe: " + textoErroWindows(::GetLastError()));
  nulo.h = abrirNulo(false);
  Padrao padrao{nulo.h, escrita.h, escrita.h};
  auto pid = iniciar(argv, CREATE_NO_WINDOW, &padrao);
  escrita.fechar();  // the child's copy alone keeps the pipe open
  if (!pid) return std::unexpected(pid.error());
  std::string saida;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(leitura.h, buf, sizeof buf, &n, nullptr) && n > 0)
    if (saida.size() < (1u << 20)) saida.append(buf, n);
  leitura.fechar();
  DWORD codigo = terminar(*pid);
  if (codigo == 0) return saida;
  return falha("exit status " + std::to_string(codigo) + ": " + aparado(saida));
}

Resultado<void> executarComEntrada(const std::vector<std::string>& argv, std::string_view entrada) {
  Handle leitura, escrita, nulo;
  if (!tubo(leitura, escrita, true)) return falha("pipe: " + textoErroWindows(::GetLastError()));
  nulo.h = abrirNulo(true);
  Padrao padrao{leitura.h, nulo.h, nulo.h};
  auto pid = iniciar(argv, CREATE_NO_WINDOW, &padrao);
  leitura.fechar();
  if (!pid) return std::unexpected(pid.error());
  // a child that stops reading closes its end: the write fails instead of blocking forever
  while (!entrada.empty()) {
    DWORD n = 0;
    if (!::WriteFile(escrita.h, entrada.data(), DWORD(std::min<size_t>(entrada.size(), 1 << 20)), &n, nullptr)) break;
    entrada.remove_prefix(n);
  }
  escrita.fechar();
  DWORD codigo = terminar(*pid);
  if (codigo == 0) return {};
  return falha("exit status " + std::to_string(codigo));
}

Resultado<void> reabrirPrograma() {
  wchar_t caminho[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, caminho, 32768);
  Resultado<void> r = n == 0 || n >= 32768
                          ? falha("o caminho do programa não foi encontrado")
                          : iniciarDesligado({estreito(std::wstring_view(caminho, n)), "--reaberto"});
  if (r) {
    logar("reabrindo o Tavik");
  } else {
    logar("reabrir: {}", r.error().msg);
  }
  return r;
}
