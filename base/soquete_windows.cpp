#include "base/soquete.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "base/mingw/utf16.hpp"

bool soqueteEsperar(uintptr_t s, EventoSoquete e, std::chrono::milliseconds t) {
  WSAPOLLFD p{SOCKET(s), short(e == EventoSoquete::leitura ? POLLRDNORM : POLLWRNORM), 0};
  return WSAPoll(&p, 1, int(std::max(t, std::chrono::milliseconds(0)).count())) > 0;
}

// Windows sockets raise no signal; send and recv take at most INT_MAX bytes at a time
long soqueteEnviar(uintptr_t s, const char* p, size_t n) {
  int r = ::send(SOCKET(s), p, int(std::min(n, size_t(INT_MAX))), 0);
  return r == SOCKET_ERROR ? -1 : r;
}

long soqueteReceber(uintptr_t s, char* p, size_t n) {
  int r = ::recv(SOCKET(s), p, int(std::min(n, size_t(INT_MAX))), 0);
  return r == SOCKET_ERROR ? -1 : r;
}

void soqueteBloqueante(uintptr_t s, bool bloqueante) {
  u_long nao = bloqueante ? 0 : 1;
  ::ioctlsocket(SOCKET(s), FIONBIO, &nao);
}

void soqueteFechar(uintptr_t s) { ::closesocket(SOCKET(s)); }

void soqueteExclusivo(uintptr_t s) {
  // SO_REUSEADDR on Windows lets another process bind the same port; this forbids it
  BOOL sim = TRUE;
  ::setsockopt(SOCKET(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&sim), sizeof sim);
}

const char* soqueteErro() {
  thread_local char texto[256];
  DWORD e = DWORD(WSAGetLastError());
  if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, e, 0, texto,
                      sizeof texto, nullptr))
    return "erro de rede";
  return texto;
}

bool soqueteFalhaPassageira() {
  int e = ::WSAGetLastError();
  return e == WSAEINTR || e == WSAEWOULDBLOCK || e == WSAEMSGSIZE || e == WSAECONNRESET;
}

namespace {
// Winsock answers nothing before this; once per process, never undone
[[maybe_unused]] const bool winsockIniciado = [] {
  WSADATA d;
  return ::WSAStartup(MAKEWORD(2, 2), &d) == 0;
}();
}  // namespace

uintptr_t soqueteNovo(int familia, int tipo, int protocolo) {
  SOCKET s = ::WSASocketW(familia, tipo, protocolo, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
    // Windows 7 without its service pack knows no such flag: the handle is made not inheritable after
    s = ::WSASocketW(familia, tipo, protocolo, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET) ::SetHandleInformation(HANDLE(s), HANDLE_FLAG_INHERIT, 0);
  }
  return s == INVALID_SOCKET ? soqueteInvalido : uintptr_t(s);
}

Conexao soqueteIniciarConexao(uintptr_t s, const void* endereco, size_t tamanho) {
  if (::connect(SOCKET(s), static_cast<const sockaddr*>(endereco), int(tamanho)) == 0) return Conexao::feita;
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? Conexao::esperando : Conexao::falhou;
}

std::string soqueteFalhaDaConexao(uintptr_t s) {
  int erro = 0;
  int n = sizeof erro;
  if (::getsockopt(SOCKET(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&erro), &n) != 0) erro = ::WSAGetLastError();
  return erro ? textoErroWindows(DWORD(erro)) : "";
}

std::string soqueteFalhaDoEndereco(int codigo) { return textoErroWindows(DWORD(codigo)); }
